// The Linux stand-in of the per-user registry values and the credential store: one small
// key-value file in the application data folder, each line "key<TAB>value in hex", so any
// bytes survive and no value can break the format.

#include "linux/value_store.hpp"

#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "orvane/core/text.hpp"
#include "orvane/win/credential.hpp"
#include "orvane/win/paths.hpp"
#include "orvane/win/registry.hpp"
#include "orvane/win/text.hpp"

namespace orvane::win {

namespace {

std::mutex store_mutex;

std::optional<std::filesystem::path> store_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / value_store_file;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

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

// Raw lines by key; the value text is kept as stored so a damaged one can be told apart.
std::vector<std::pair<std::string, std::string>> load_lines(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return lines;
}

bool save_lines(const std::filesystem::path& file,
                const std::vector<std::pair<std::string, std::string>>& lines) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& [key, value] : lines) out << key << '\t' << value << '\n';
    if (!out.flush()) return false;
  }
  std::filesystem::rename(tmp, file, error);
  return !error;
}

}  // namespace

StoredValue value_store_get(std::string_view key) {
  std::lock_guard lock(store_mutex);
  auto file = store_path();
  if (!file) return StoredValue{StoredValue::unreadable, {}};
  std::error_code error;
  if (!std::filesystem::exists(*file, error)) {
    return StoredValue{error ? StoredValue::unreadable : StoredValue::missing, {}};
  }
  std::ifstream probe(*file);
  if (!probe) return StoredValue{StoredValue::unreadable, {}};
  for (const auto& [k, v] : load_lines(*file)) {
    if (k != key) continue;
    auto bytes = from_hex(v);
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
  std::erase_if(lines, [&](const auto& line) { return line.first == key; });
  if (value) lines.emplace_back(std::string(key), to_hex(*value));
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
  if (v.state != StoredValue::present || !core::is_valid_utf8(v.bytes)) return std::nullopt;
  return std::move(v.bytes);
}

}  // namespace orvane::win
