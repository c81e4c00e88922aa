#include "orvane/cli/claude_settings.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "orvane/core/text.hpp"
#include "orvane/json/text.hpp"
#include "orvane/win/files.hpp"
#include "orvane/win/paths.hpp"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::string_view kNotAnObject =
    "~/.claude/settings.json isn't a JSON object; left untouched";

// Claude Code's own folder gets temporary names of ours alone: a "settings.json.tmp" there may
// be Claude Code's own write in progress.
win::WriteOptions settings_write() {
  win::WriteOptions options;
  options.temp_extension = "json.orvane-tmp";
  return options;
}

// The backup is a copy for the user alone (the settings may hold keys and tokens), and nobody
// has a reason to link it: a link planted in its place is replaced, never written through.
win::WriteOptions backup_write() {
  win::WriteOptions options;
  options.owner_only = true;
  options.links = win::LinkRule::replace;
  options.temp_extension = "orvane-backup.tmp";
  return options;
}

// The bridge's record is ours alone; a link in its place is replaced likewise.
win::WriteOptions bridge_write() {
  win::WriteOptions options;
  options.links = win::LinkRule::replace;
  return options;
}

// Claude Code's settings as text: a missing file is empty, but a file that is there and cannot
// be read (a FIFO, a device, a file too large to be settings), or is not UTF-8, is refused,
// since writing a file built from nothing would lose the user's other settings.
Result<std::string> read_settings_text(const win::FileText& file) {
  switch (file.kind) {
    case win::FileText::Kind::missing:
      return std::string();
    case win::FileText::Kind::unreadable:
      return fail("couldn't read ~/.claude/settings.json: " + file.error + "; left untouched");
    case win::FileText::Kind::ok:
      break;
  }
  if (!core::is_valid_utf8(file.text)) {
    return fail("~/.claude/settings.json isn't UTF-8 text; left untouched");
  }
  return file.text;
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
  const win::FileText file = win::read_file_text(path);
  auto text = read_settings_text(file);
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

  // The copy is made from the bytes just read: the file is opened once, and a FIFO or device
  // put in its place since is never opened at all.
  if (file.kind == win::FileText::Kind::ok) {
    if (auto copied = win::write_file_atomic(claude_backup_path(path), file.text, backup_write());
        !copied) {
      return fail("couldn't back up your settings: " + copied.error());
    }
  }

  if (!files.bridge) return fail("can't find Orvane's data folder");
  if (auto written = win::write_file_atomic(*files.bridge, *bridge_text, bridge_write());
      !written) {
    return fail(written.error());
  }
  if (auto written = win::write_file_atomic(path, *new_text, settings_write()); !written) {
    return fail(written.error());
  }
  return ok_status();
}

Status claude_disconnect(const ClaudeFiles& files) {
  if (!files.settings) return fail("can't find your user folder");
  if (!files.bridge) return fail("can't find Orvane's data folder");
  constexpr std::string_view kNotConnected = "Claude Code isn't connected to Orvane";
  const win::FileText bridge_file = win::read_file_text(*files.bridge);
  if (bridge_file.kind != win::FileText::Kind::ok) return fail(std::string(kNotConnected));
  json bridge = orvane::json::parse(bridge_file.text);
  if (bridge.is_discarded()) return fail(std::string(kNotConnected));

  std::optional<json> previous;
  if (bridge.is_object()) {
    if (auto it = bridge.find("previous"); it != bridge.end() && !it->is_null()) previous = *it;
  }

  const fs::path& path = *files.settings;
  auto text = read_settings_text(win::read_file_text(path));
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
  if (auto written = win::write_file_atomic(path, *new_text, settings_write()); !written) {
    return fail(written.error());
  }
  std::error_code ec;
  fs::remove(*files.bridge, ec);
  return ok_status();
}

Status claude_disconnect_if_bridged(const ClaudeFiles& files) {
  if (!files.settings) return fail("can't find your user folder");
  auto text = read_settings_text(win::read_file_text(*files.settings));
  if (!text) return fail(text.error());
  auto settings = parse_claude_settings(*text);
  if (!settings) return fail(settings.error());
  auto line = settings->find("statusLine");
  if (line == settings->end() || !is_bridge_line(*line))
    return fail("Claude Code's status line isn't Orvane's; left untouched");
  return claude_disconnect(files);
}

}  // namespace orvane::cli
