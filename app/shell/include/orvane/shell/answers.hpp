#pragma once

// Pure builders of what the shell answers: the artwork scheme's response, the first greeting's
// rewrite of state.json, the settings window's picture of the system, the update state, the
// glorn's placement, and the tray menu. Everything here is data in, data out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::app {

using Json = nlohmann::ordered_json;

// ---- artwork scheme

struct SchemeAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// A media player chooses the content type; only a plain `type/subtype` of token characters
// may reach a response header, anything else is served as PNG.
bool is_plain_media_type(std::string_view text);

// The answer for the picture in the slot (none: 404 with an empty body).
SchemeAnswer artwork_answer(const std::string* content_type,
                            const std::vector<std::uint8_t>* bytes);

// ---- first greeting of the day

struct HelloDecision {
  bool first_today = false;
  std::optional<std::string> rewrite;  // the new compact state.json, when it must be written
};

// `stored` is the content of state.json, none when it is missing or unreadable.
HelloDecision decide_hello(const std::optional<std::string>& stored, std::string_view today);

// ---- settings window

struct MonitorFacts {
  std::string name;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  double scale = 1;
  bool primary = false;
};

// "Primary monitor (W x H)" or "Monitor n (W x H)" in logical pixels; n counts from 1.
std::string monitor_label(std::size_t position, const MonitorFacts& monitor);

// The SettingsInfo object. `hooks_text` and `claude_text` are the two files' contents (none
// when missing or unreadable).
Json settings_info_json(Json settings, const std::vector<MonitorFacts>& monitors,
                        const std::optional<std::string>& hooks_text,
                        const std::optional<std::string>& claude_text);

// The "command" of Claude Code's "statusLine", when it is a string.
std::optional<std::string> claude_status_line(const std::optional<std::string>& claude_text);

inline constexpr std::string_view connected_status_line = "glorn claude-statusline";

Json update_info_json(const std::optional<std::string>& ready_version);

// ---- placement

// Physical x of the glorn's left edge: centred on the monitor's full width, halves away from
// zero, clamped to 32 bits, NaN as 0.
std::int32_t glorn_x(std::int32_t left, std::int32_t right, double scale);

inline constexpr double glorn_width = 480;
inline constexpr double glorn_height = 240;

// ---- tray

struct TrayEntry {
  std::string id;  // empty for the separator
  std::string text;
  bool enabled = true;
  bool separator = false;
};

std::vector<TrayEntry> tray_menu_model();

enum class TrayAction { none, open_settings, quit };
TrayAction tray_action(std::string_view id);

}  // namespace orvane::app
