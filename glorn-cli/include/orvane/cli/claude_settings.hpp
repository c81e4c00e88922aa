#pragma once

// Claude Code's user settings and the status-line bridge: connecting installs
// "glorn claude-statusline" as Claude Code's status line and remembers the one it had in
// claude-bridge.json; disconnecting puts that one back. Only the key "statusLine" is touched;
// every other key keeps its value and its place.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/result.hpp"

namespace orvane::cli {

inline constexpr std::string_view kBridgeCommand = "glorn claude-statusline";

// USERPROFILE (an empty value counts as unset; the Linux host falls back to HOME) joined with
// ".claude" and "settings.json".
std::optional<std::filesystem::path> claude_settings_path();

// The application data folder joined with "claude-bridge.json".
std::optional<std::filesystem::path> claude_bridge_path();

// Blank text (Unicode white space only) is an empty object; anything but a JSON object is
// refused with "~/.claude/settings.json isn't a JSON object; left untouched".
Result<nlohmann::ordered_json> parse_claude_settings(std::string_view text);

// Pretty form with a two-space indent and one final line feed; a value that cannot be
// rendered is an error, never a partial text.
Result<std::string> render_claude_settings(const nlohmann::ordered_json& value);

// Where the two operations read and write; none where the folder is unknown.
struct ClaudeFiles {
  std::optional<std::filesystem::path> settings;
  std::optional<std::filesystem::path> bridge;
};

// The files of this user and this installation.
ClaudeFiles claude_files();

// Both answer nothing or a one-line error text for the settings window.
Status claude_connect(const ClaudeFiles& files);
Status claude_disconnect(const ClaudeFiles& files);
// The uninstaller's part: claude_disconnect, only while Claude Code's status line is still the
// bridge's. A status line the user has put in since is theirs and stays, and so does the bridge
// file; so does everything when the settings cannot be read.
Status claude_disconnect_if_bridged(const ClaudeFiles& files);
inline Status claude_connect() {
  return claude_connect(claude_files());
}
inline Status claude_disconnect() {
  return claude_disconnect(claude_files());
}

// The backup beside the settings file: its extension "json" replaced by "json.orvane-backup".
std::filesystem::path claude_backup_path(const std::filesystem::path& settings);

}  // namespace orvane::cli
