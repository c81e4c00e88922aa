/*
 * Text helpers for UTF-8 and JSON output. decode_at reads one scalar, or the longest ill-formed
 * prefix, at a position. Validation, repair, tidying and JSON escaping all walk text with it, so
 * they agree on what counts as broken. tidy_text collapses white space, drops control characters
 * and caps length in scalars. app_labels turns executable paths into deduplicated display names,
 * and append_uint writes decimal digits.
 */
#include "orvane/core/text.hpp"

#include <algorithm>
#include <charconv>

namespace orvane::core {

namespace {

struct Decoded {
  char32_t cp;      // kReplacementChar for an ill-formed subpart
  std::size_t len;  // bytes consumed, at least 1
  bool ok;
};

// One scalar value at `i`, or the maximal ill-formed subpart starting there.
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  // Only the second byte's range depends on the lead byte; later continuation bytes always range
  // over 0x80 through 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // Raising the low bound after 0xE0 rejects overlong three-byte forms, just as 0x90 after 0xF0
    // does for four bytes.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    // Lowering the high bound after 0xF4 rejects values above 0x10FFFF.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Bytes 0x80 through 0xC1 and 0xF5 upward never start a sequence, so each is its own one-byte
    // ill-formed part.
    return {kReplacementChar, 1, false};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    // On truncation the ill-formed part is the lead plus the valid continuation bytes seen so far;
    // for example, a trailing E2 82 gives len 2.
    if (i + len >= s.size()) return {kReplacementChar, len, false};
    const auto b = static_cast<unsigned char>(s[i + len]);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    // The offending byte is not consumed, so it starts the next decode.
    if (b < min || b > max) return {kReplacementChar, len, false};
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  return {cp, len, true};
}

// Expects a valid scalar such as decode_at yields; for example, U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

constexpr std::size_t kTidyMaxChars = 200;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decode_at(text, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

// Each ill-formed part becomes one replacement character however many bytes it spans, while valid
// sequences are copied byte for byte.
std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decode_at(text, i);
    if (d.ok) {
      out.append(text.substr(i, d.len));
    } else {
      append_utf8(out, kReplacementChar);
    }
    i += d.len;
  }
  return out;
}

std::string tidy_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kTidyMaxChars * 4));
  std::size_t chars = 0;
  bool pending_space = false;
  // kTidyMaxChars counts scalars written, not bytes, and ill-formed parts arrive as replacement
  // characters that count too.
  for (std::size_t i = 0; i < text.size() && chars < kTidyMaxChars;) {
    const auto d = decode_at(text, i);
    i += d.len;
    const char32_t c = d.cp;
    if (is_white_space(c)) {
      // A run of white space collapses to one pending space. Leading white space is dropped
      // because nothing is written yet, and trailing white space is never written because a space
      // is emitted only before a following character.
      pending_space = !out.empty();
      continue;
    }
    if (is_control(c)) continue;
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
      // The inserted space counts toward the limit too.
      if (++chars == kTidyMaxChars) break;
    }
    append_utf8(out, c);
    ++chars;
  }
  return out;
}

std::vector<std::string> app_labels(const std::vector<std::string>& paths) {
  std::vector<std::string> labels;
  for (const auto& path : paths) {
    std::string_view part = path;
    if (const auto cut = part.find_last_of("\\/"); cut != std::string_view::npos) {
      part.remove_prefix(cut + 1);
    }
    // The lowercase suffix is cut only when something precedes it: "app.exe" becomes "app", but a
    // bare ".exe" stays as it is.
    if (part.size() > 3 && ends_with(part, ".exe")) {
      part.remove_suffix(4);
    } else if (ends_with(part, ".EXE")) {
      part.remove_suffix(4);
    }
    // The program's own executable is left out, matched in any ASCII case.
    if (equals_ascii_nocase(part, "orvane")) continue;
    std::string label = repair_utf8(part);
    // Duplicates are compared after trimming and repair, so two paths ending in the same file name
    // give one label, kept in first-seen order.
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) continue;
    labels.push_back(std::move(label));
  }
  return labels;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes that need no escaping
  auto flush = [&](std::size_t end) { out.append(text.substr(run, end - run)); };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Printable ASCII other than quote and backslash stays in the pending run and is later
    // appended in one flush.
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    // Valid multi-byte sequences pass through unescaped, and each ill-formed part is replaced with
    // the fixed bytes written below.
    if (b >= 0x80) {
      const auto d = decode_at(text, i);
      if (d.ok) {
        i += d.len;
        continue;
      }
      flush(i);
      out.append("\xEF\xBF\xBD");
      i += d.len;
      run = i;
      continue;
    }
    flush(i);
    switch (b) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    ++i;
    run = i;
  }
  flush(text.size());
  out.push_back('"');
}

void append_uint(std::string& out, std::uint64_t value) {
  // Twenty digits hold the largest 64-bit value, 18446744073709551615, so to_chars always has
  // room.
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

}  // namespace orvane::core
