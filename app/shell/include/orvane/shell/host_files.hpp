#pragma once

// The neighbours the commands touch: plain file reads and Claude Code's status-line bridge.

#include <filesystem>
#include <optional>
#include <string>

#include "orvane/core/result.hpp"

namespace orvane::app {

// The whole file; none when it is missing or cannot be read.
std::optional<std::string> file_text(const std::filesystem::path& path);

// Claude Code's user settings file; none when its folder cannot be located.
std::optional<std::filesystem::path> claude_settings_file();

// The bridge's connect and disconnect; a failure carries the text the settings view shows.
Status connect_claude();
Status disconnect_claude();

}  // namespace orvane::app
