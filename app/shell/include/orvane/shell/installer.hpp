#pragma once

// The installer's two flags: put the program's folder on the per-user search path (so that the
// `glorn` tool beside it runs by its bare name) or take it off again.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::app {

enum class InstallerFlag { none, install, uninstall };

// Only argument 1 counts, compared exactly.
InstallerFlag installer_flag(int argc, const char* const* argv);

// The value to write for "--install-hook"; none: write nothing.
std::optional<std::string> install_path_value(const std::optional<std::string>& folder,
                                              const std::optional<std::string>& search_path);
// The value to write for "--uninstall-hook"; none: leave the search path alone.
std::optional<std::string> uninstall_path_value(const std::optional<std::string>& folder,
                                                const std::optional<std::string>& search_path);

// What the flags touch on the system.
struct InstallerPlatform {
  std::optional<std::string> program_folder;
  std::function<std::optional<std::string>()> read_user_path;
  std::function<void(std::string_view)> write_user_path;
  std::function<void(bool)> set_start_with_windows;
  // Gives Claude Code back the status line it had before the bridge, while the bridge's is
  // still there; every failure is ignored. Unset: nothing to do.
  std::function<void()> restore_claude_status_line;
};

InstallerPlatform system_installer_platform();

// The folder of the running executable as text; none when it cannot be determined.
std::optional<std::string> program_folder();

void run_installer_flag(InstallerFlag flag, const InstallerPlatform& platform);

}  // namespace orvane::app
