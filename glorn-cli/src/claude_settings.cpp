#include "orvane/cli/claude_settings.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane/core/text.hpp"
#include "orvane/json/text.hpp"
#include "orvane/win/paths.hpp"

#ifdef _WIN32
#include <windows.h>

#include "orvane/win/text.hpp"
#endif

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::string_view kNotAnObject =
    "~/.claude/settings.json isn't a JSON object; left untouched";

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::FILE* open_file(const fs::path& path, bool write) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

// A byte-for-byte copy that replaces an earlier one; the failure is the system's message.
Status copy_replacing(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  if (CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)) return ok_status();
  const DWORD error = GetLastError();
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' ||
                        message[length - 1] == L' ' || message[length - 1] == L'.')) {
    --length;
  }
  std::string text = length > 0 ? win::wide_to_utf8({message, length})
                                : "error " + std::to_string(static_cast<unsigned long>(error));
  LocalFree(message);
  return fail(std::move(text));
#else
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec.message());
  return ok_status();
#endif
}

enum class ReadOutcome { text, missing, failed };

struct FileText {
  ReadOutcome outcome = ReadOutcome::failed;
  std::string text;
  std::string error;
};

// Tells a file that is not there from one that is there but cannot be read.
FileText read_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return {ReadOutcome::missing, {}, {}};
  std::FILE* file = open_file(path, false);
  if (!file) return {ReadOutcome::failed, {}, errno_text(errno)};
  FileText result{ReadOutcome::text, {}, {}};
  char buffer[8192];
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    result.text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file)) {
    int error = errno;
    std::fclose(file);
    return {ReadOutcome::failed, {}, errno_text(error ? error : EIO)};
  }
  std::fclose(file);
  return result;
}

// Creates or truncates the file and writes it whole, in place.
Status write_file(const fs::path& path, std::string_view text) {
  std::FILE* file = open_file(path, true);
  if (!file) return fail(errno_text(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return fail(errno_text(written ? errno : error));
  return ok_status();
}

// Claude Code's settings as text: a missing file is empty, but a file that is there and cannot
// be read, or is not UTF-8, is refused, since writing a file built from nothing would lose the
// user's other settings.
Result<std::string> read_settings_text(const fs::path& path) {
  FileText file = read_file(path);
  switch (file.outcome) {
    case ReadOutcome::missing:
      return std::string();
    case ReadOutcome::failed:
      return fail("couldn't read ~/.claude/settings.json: " + file.error + "; left untouched");
    case ReadOutcome::text:
      break;
  }
  if (!core::is_valid_utf8(file.text)) {
    return fail("~/.claude/settings.json isn't UTF-8 text; left untouched");
  }
  return std::move(file.text);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` is valid UTF-8.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

json bridge_status_line() {
  json line = json::object();
  line["type"] = "command";
  line["command"] = std::string(kBridgeCommand);
  return line;
}

bool is_bridge_line(const json& value) {
  if (!value.is_object()) return false;
  auto it = value.find("command");
  return it != value.end() && it->is_string() &&
         it->get_ref<const std::string&>() == kBridgeCommand;
}

// Removes `key` the way the bridge always has: the last key takes the removed key's place and
// the keys between them stay where they are.
void remove_key_swapping_last(json& object, const std::string& key) {
  std::vector<std::pair<std::string, json>> items;
  items.reserve(object.size());
  for (auto& [k, v] : object.items()) items.emplace_back(k, std::move(v));
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].first != key) continue;
    if (i + 1 != items.size()) items[i] = std::move(items.back());
    items.pop_back();
    break;
  }
  json rebuilt = json::object();
  for (auto& [k, v] : items) rebuilt[k] = std::move(v);
  object = std::move(rebuilt);
}

}  // namespace

std::optional<fs::path> claude_settings_path() {
  auto profile = win::user_profile_dir();
  if (!profile || profile->empty()) return std::nullopt;
  return *profile / ".claude" / "settings.json";
}

std::optional<fs::path> claude_bridge_path() {
  auto data = win::app_data_dir();
  if (!data) return std::nullopt;
  return *data / "claude-bridge.json";
}

ClaudeFiles claude_files() {
  return ClaudeFiles{claude_settings_path(), claude_bridge_path()};
}

fs::path claude_backup_path(const fs::path& settings) {
  fs::path backup = settings;
  backup.replace_extension(".json.orvane-backup");
  return backup;
}

Result<json> parse_claude_settings(std::string_view text) {
  if (is_blank(text)) return json::object();
  json value = orvane::json::parse(text);
  if (!value.is_object()) return fail(std::string(kNotAnObject));
  return value;
}

Result<std::string> render_claude_settings(const json& value) {
  try {
    return value.dump(2) + "\n";
  } catch (const json::exception& e) {
    return fail(std::string("couldn't write your settings: ") + e.what());
  }
}

Status claude_connect(const ClaudeFiles& files) {
  if (!files.settings) return fail("can't find your user folder");
  const fs::path& path = *files.settings;
  auto text = read_settings_text(path);
  if (!text) return fail(text.error());
  auto settings = parse_claude_settings(*text);
  if (!settings) return fail(settings.error());

  std::optional<json> previous;
  if (auto it = settings->find("statusLine"); it != settings->end()) previous = *it;
  if (previous && is_bridge_line(*previous)) {
    return fail("Claude Code is already connected to Orvane");
  }
  (*settings)["statusLine"] = bridge_status_line();
  auto new_text = render_claude_settings(*settings);
  if (!new_text) return fail(new_text.error());
  json bridge = json::object();
  bridge["previous"] = previous ? *previous : json(nullptr);
  auto bridge_text = [&]() -> Result<std::string> {
    try {
      return bridge.dump();
    } catch (const json::exception& e) {
      return fail(std::string("couldn't write the bridge file: ") + e.what());
    }
  }();
  if (!bridge_text) return fail(bridge_text.error());

  std::error_code ec;
  if (fs::status(path, ec).type() != fs::file_type::not_found && !ec) {
    if (auto copied = copy_replacing(path, claude_backup_path(path)); !copied) {
      return fail("couldn't back up your settings: " + copied.error());
    }
  }

  if (!files.bridge) return fail("can't find Orvane's data folder");
  fs::create_directories(files.bridge->parent_path(), ec);
  if (auto written = write_file(*files.bridge, *bridge_text); !written) {
    return fail(written.error());
  }
  fs::create_directories(path.parent_path(), ec);
  if (auto written = write_file(path, *new_text); !written) return fail(written.error());
  return ok_status();
}

Status claude_disconnect(const ClaudeFiles& files) {
  if (!files.settings) return fail("can't find your user folder");
  if (!files.bridge) return fail("can't find Orvane's data folder");
  constexpr std::string_view kNotConnected = "Claude Code isn't connected to Orvane";
  FileText bridge_file = read_file(*files.bridge);
  if (bridge_file.outcome != ReadOutcome::text) return fail(std::string(kNotConnected));
  json bridge = orvane::json::parse(bridge_file.text);
  if (bridge.is_discarded()) return fail(std::string(kNotConnected));

  std::optional<json> previous;
  if (bridge.is_object()) {
    if (auto it = bridge.find("previous"); it != bridge.end() && !it->is_null()) previous = *it;
  }

  const fs::path& path = *files.settings;
  auto text = read_settings_text(path);
  if (!text) return fail(text.error());
  auto settings = parse_claude_settings(*text);
  if (!settings) return fail(settings.error());
  if (previous) {
    (*settings)["statusLine"] = *previous;
  } else {
    remove_key_swapping_last(*settings, "statusLine");
  }
  auto new_text = render_claude_settings(*settings);
  if (!new_text) return fail(new_text.error());
  if (auto written = write_file(path, *new_text); !written) return fail(written.error());
  std::error_code ec;
  fs::remove(*files.bridge, ec);
  return ok_status();
}

Status claude_disconnect_if_bridged(const ClaudeFiles& files) {
  if (!files.settings) return fail("can't find your user folder");
  auto text = read_settings_text(*files.settings);
  if (!text) return fail(text.error());
  auto settings = parse_claude_settings(*text);
  if (!settings) return fail(settings.error());
  auto line = settings->find("statusLine");
  if (line == settings->end() || !is_bridge_line(*line))
    return fail("Claude Code's status line isn't Orvane's; left untouched");
  return claude_disconnect(files);
}

}  // namespace orvane::cli
