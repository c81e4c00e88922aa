// The Linux stand-in of the per-user registry values and the credential store: one small
// key-value file in the application data folder, each line "key<TAB>value in hex", so any
// bytes survive and no value can break the format.

#include "linux/value_store.hpp"

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/core/text.hpp"
#include "orvane/win/credential.hpp"
#include "orvane/win/files.hpp"
#include "orvane/win/paths.hpp"
#include "orvane/win/registry.hpp"
#include "orvane/win/text.hpp"

namespace orvane::win {

namespace {

// Serialises the whole read-modify-write of the file within this process.
std::mutex store_mutex;

// Gives nothing when there is no application data folder, which value_store_get reports as
// unreadable.
std::optional<std::filesystem::path> store_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / value_store_file;
}

// Two lowercase digits per byte; "A\n" becomes "410a".
std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

// Accepts only lowercase digits in pairs, so uppercase or an odd length makes the value
// unreadable.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]);
    int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

// Raw lines by key; the value text is kept as stored so a damaged one can be told apart.
Lines parse_lines(std::string_view text) {
  Lines lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    lines.emplace_back(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  return lines;
}

Lines load_lines(const std::filesystem::path& file) {
  const FileText read = read_file_text(file);
  // A missing or unreadable file counts as empty, so a put then rewrites the file with only its
  // own line.
  return read.kind == FileText::Kind::ok ? parse_lines(read.text) : Lines{};
}

// The credential store lives in it too: the file is the user's alone.
bool save_lines(const std::filesystem::path& file, const Lines& lines) {
  std::string text;
  // Hex values hold no tab or newline, so each record stays one line.
  for (const auto& [key, value] : lines) text += key + '\t' + value + '\n';
  WriteOptions options;
  // Credentials are stored here, so the file is written for its owner alone.
  options.owner_only = true;
  options.temp_extension = "txt.tmp";
  return write_file_atomic(file, text, options).ok();
}

}  // namespace

StoredValue value_store_get(std::string_view key) {
  std::lock_guard lock(store_mutex);
  auto file = store_path();
  if (!file) return StoredValue{StoredValue::unreadable, {}};
  const FileText read = read_file_text(*file);
  if (read.kind == FileText::Kind::missing) return StoredValue{StoredValue::missing, {}};
  if (read.kind == FileText::Kind::unreadable) return StoredValue{StoredValue::unreadable, {}};
  // The first line with the key decides; later duplicates are not looked at.
  for (const auto& [k, v] : parse_lines(read.text)) {
    if (k != key) continue;
    auto bytes = from_hex(v);
    // A damaged value reads as unreadable, not missing, so callers can tell it from an absent key.
    if (!bytes) return StoredValue{StoredValue::unreadable, {}};
    return StoredValue{StoredValue::present, std::move(*bytes)};
  }
  return StoredValue{StoredValue::missing, {}};
}

void value_store_put(std::string_view key, std::optional<std::string_view> value) {
  std::lock_guard lock(store_mutex);
  auto file = store_path();
  if (!file) return;
  auto lines = load_lines(*file);
  // Removes every line with the key, then appends the new one at the end, so line order shifts on
  // each put.
  std::erase_if(lines, [&](const auto& line) { return line.first == key; });
  if (value) lines.emplace_back(std::string(key), to_hex(*value));
  // A failed save is not reported; the earlier file stays as it was.
  save_lines(*file, lines);
}

void value_store_put_raw(std::string_view key, std::string_view stored_text) {
  std::lock_guard lock(store_mutex);
  auto file = store_path();
  if (!file) return;
  auto lines = load_lines(*file);
  std::erase_if(lines, [&](const auto& line) { return line.first == key; });
  lines.emplace_back(std::string(key), std::string(stored_text));
  save_lines(*file, lines);
}

std::optional<std::string> read_user_path() {
  StoredValue v = value_store_get(user_path_key);
  switch (v.state) {
    case StoredValue::missing:
      // No stored path reads as an empty one, while a damaged value gives nothing.
      return std::string();
    case StoredValue::unreadable:
      return std::nullopt;
    case StoredValue::present:
      break;
  }
  return core::repair_utf8(v.bytes);
}

void write_user_path(std::string_view path) {
  value_store_put(user_path_key, path);
}

void set_start_with_windows(bool on) {
  std::error_code error;
  // The running program's own path is what gets registered.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  if (on) {
    value_store_put(run_value_key, run_value_text(path_to_utf8(program)));
  } else {
    value_store_put(run_value_key, std::nullopt);
  }
}

std::optional<std::string> credential_read(std::string_view name) {
  StoredValue v = value_store_get(credential_key_prefix + credential_target(name));
  // A credential that is not valid UTF-8 counts as absent.
  if (v.state != StoredValue::present || !core::is_valid_utf8(v.bytes)) return std::nullopt;
  return std::move(v.bytes);
}

}  // namespace orvane::win
