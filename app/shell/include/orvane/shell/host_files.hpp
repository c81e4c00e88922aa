#pragma once

// The files and neighbours the commands touch: plain reads, state.json under its process-wide
// lock, Claude Code's settings file and the bridge's connect and disconnect.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "fw/app.hpp"
#include "orvane/core/result.hpp"

namespace orvane::app {

// The whole file as bytes; none when it is missing or cannot be read.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

// The process-wide lock of state.json, shared with the core's timer writes.
std::unique_lock<std::mutex> lock_state_file();

// Writes state.json in `dir` whole through "state.json.tmp" and a rename; failures are dropped.
// The caller holds the state file lock.
void write_state_file(const std::filesystem::path& dir, const std::string& compact_json);

// Writes `content` to `target` whole: a temporary file beside it (the extension replaced by
// "json.tmp"), then a rename over the target. False when either step failed.
bool replace_file(const std::filesystem::path& target, const std::string& content);

// Claude Code's user settings file; none when its folder cannot be located.
std::optional<std::filesystem::path> claude_settings_file();

// The bridge's connect and disconnect; a failure carries the text the settings view shows.
Status connect_claude(fw::App& app);
Status disconnect_claude(fw::App& app);

}  // namespace orvane::app
