/*
 * Compares, drops and appends ";"-separated entries while working on views of the caller's text.
 * same_path_entry runs both sides through normalise, which decodes UTF-8 scalar by scalar to trim
 * white space and then cuts trailing backslashes. The iterator and path_with_entry split on ";"
 * and use same_path_entry to match. The views that the iterator yields point into the path text,
 * so that text must outlive the walk and path_without_entry copies entries into its own string.
 */
#include "orvane/cli/path_entries.hpp"

namespace orvane::cli {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The scalar value that starts at `i` and its length in bytes; malformed bytes count as one
// byte that is not white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  // Lead-byte tests: 0xC3 >> 5 is 0x6, giving 2 bytes, and 0xE2 >> 4 is 0xE, giving 3; a
  // continuation byte or 0xF8 and above gives 0.
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (t & 0x3F);
  }
  return {c, len};
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    auto [c, len] = decode_at(s, 0);
    if (!is_white_space(c)) break;
    s.remove_prefix(len);
  }
  // From the end: find where the last scalar value starts.
  while (!s.empty()) {
    // Steps back over 10xxxxxx bytes. If decoding from there does not end exactly at the string's
    // end, the tail is malformed and trimming stops.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [c, len] = decode_at(s, start);
    if (start + len != s.size() || !is_white_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string_view normalise(std::string_view s) {
  s = trim_white_space(s);
  while (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  return s;
}

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool same_path_entry(std::string_view a, std::string_view b) {
  a = normalise(a);
  b = normalise(b);
  // Only A to Z are folded, so non-ASCII letters must match byte for byte.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

PathEntriesExcept::iterator::iterator(std::string_view path, std::string_view folder, bool done)
    : rest_(path), folder_(folder), more_(!done), done_(done) {
  // A begin iterator moves at once to the first kept entry, or straight to done.
  if (!done) advance();
}

void PathEntriesExcept::iterator::advance() {
  // For "a;;b;" with folder "B\", the pieces are "a", "", "b" and "", so only "a" is yielded.
  while (more_) {
    std::string_view piece;
    if (auto sep = rest_.find(';'); sep != std::string_view::npos) {
      piece = rest_.substr(0, sep);
      rest_.remove_prefix(sep + 1);
    } else {
      piece = rest_;
      rest_ = {};
      more_ = false;
    }
    if (!piece.empty() && !same_path_entry(piece, folder_)) {
      current_ = piece;
      return;
    }
  }
  done_ = true;
  current_ = {};
}

std::string path_with_entry(std::string_view path, std::string_view folder) {
  std::string_view rest = path;
  for (;;) {
    auto sep = rest.find(';');
    // substr(0, npos) takes the whole remainder, so the last piece is checked before the loop
    // ends.
    if (same_path_entry(rest.substr(0, sep), folder)) return std::string(path);
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  // A path of blanks, such as "  ", is dropped entirely.
  if (trim_white_space(path).empty()) return std::string(folder);
  std::string_view kept = path;
  while (!kept.empty() && kept.back() == ';') kept.remove_suffix(1);
  std::string out(kept);
  out += ';';
  out += folder;
  return out;
}

std::string path_without_entry(std::string_view path, std::string_view folder) {
  std::string out;
  for (std::string_view entry : path_entries_except(path, folder)) {
    if (!out.empty()) out += ';';
    out += entry;
  }
  return out;
}

}  // namespace orvane::cli
