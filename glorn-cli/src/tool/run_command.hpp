#pragma once

// Runs the user's own status-line command, the one Claude Code ran before the bridge, the way
// Claude Code runs it: through the system's shell, the status-line JSON on its standard input.

#include <chrono>
#include <optional>
#include <string>

namespace orvane::cli {

// Marks the environment of the command, so that a glorn it starts (directly or through a
// chain of wrappers) never runs the previous command again.
inline constexpr const char* kNestedVariable = "ORVANE_STATUSLINE_NESTED";

// The command's standard output (at most `max_output` bytes), or none when it could not be
// started. A command still running after `limit` is killed; what it printed until then counts.
std::optional<std::string> run_shell_command(const std::string& command, const std::string& input,
                                             std::chrono::milliseconds limit,
                                             std::size_t max_output = 64 * 1024);

}  // namespace orvane::cli
