#include "orvane/shell/installer.hpp"

#include <filesystem>

#include "orvane/cli/claude_settings.hpp"
#include "orvane/cli/path_entries.hpp"
#include "orvane/win/paths.hpp"
#include "orvane/win/registry.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane::app {

InstallerFlag installer_flag(int argc, const char* const* argv) {
  if (argc < 2 || !argv[1]) return InstallerFlag::none;
  std::string_view arg = argv[1];
  if (arg == "--uninstall-hook") return InstallerFlag::uninstall;
  if (arg == "--install-hook") return InstallerFlag::install;
  return InstallerFlag::none;
}

std::optional<std::string> install_path_value(const std::optional<std::string>& folder,
                                              const std::optional<std::string>& search_path) {
  if (!folder || !search_path) return std::nullopt;
  return cli::path_with_entry(*search_path, *folder);
}

std::optional<std::string> uninstall_path_value(const std::optional<std::string>& folder,
                                                const std::optional<std::string>& search_path) {
  if (!folder || !search_path) return std::nullopt;
  return cli::path_without_entry(*search_path, *folder);
}

std::optional<std::string> program_folder() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  std::filesystem::path exe(buffer);
#else
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
#endif
  if (!exe.has_parent_path()) return std::nullopt;
  return win::path_to_utf8(exe.parent_path());
}

namespace {

#ifdef _WIN32
// The folder Orvane's installer names in its uninstall entry, if there is one.
std::optional<std::string> installed_folder() {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane";
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, L"InstallLocation", RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t))
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key, L"InstallLocation", RRF_RT_REG_SZ, nullptr, value.data(),
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return win::path_to_utf8(std::filesystem::path(value));
}
#else
std::optional<std::string> installed_folder() {
  return std::nullopt;
}
#endif

// Orvane stays installed when the entry names another folder that still holds the tool: a copy
// uninstalled because the user installed into another folder. Claude Code's status line then
// still finds `glorn` and stays as it is. Another name of this very folder (a junction, a
// symbolic link, a subst drive) is no other folder: the tool goes with this copy.
bool other_copy_stays(const std::optional<std::string>& folder) {
  auto other = installed_folder();
  if (!other || !folder || cli::same_path_entry(*other, *folder)) return false;
  const std::filesystem::path there = win::path_from_utf8(*other);
  std::error_code ec;
  if (std::filesystem::equivalent(there, win::path_from_utf8(*folder), ec)) return false;
  return std::filesystem::is_regular_file(there / "glorn.exe", ec);
}

}  // namespace

InstallerPlatform system_installer_platform() {
  InstallerPlatform p;
  p.program_folder = program_folder();
  p.read_user_path = [] { return win::read_user_path(); };
  p.write_user_path = [](std::string_view v) { win::write_user_path(v); };
  p.set_start_with_windows = [](bool on) { win::set_start_with_windows(on); };
  // Once glorn.exe is gone, Claude Code would run a status line that no longer exists.
  p.restore_claude_status_line = [folder = p.program_folder] {
    if (other_copy_stays(folder)) return;
    (void)cli::claude_disconnect_if_bridged(cli::claude_files());
  };
  return p;
}

void run_installer_flag(InstallerFlag flag, const InstallerPlatform& platform) {
  if (flag == InstallerFlag::none) return;
  // An unreadable search path is never replaced: writing would lose whatever it holds.
  const std::optional<std::string> search_path = platform.read_user_path();
  if (flag == InstallerFlag::install) {
    if (auto value = install_path_value(platform.program_folder, search_path)) {
      platform.write_user_path(*value);
    }
    return;
  }
  if (auto value = uninstall_path_value(platform.program_folder, search_path)) {
    platform.write_user_path(*value);
  }
  platform.set_start_with_windows(false);
  if (platform.restore_claude_status_line) platform.restore_claude_status_line();
}

}  // namespace orvane::app
