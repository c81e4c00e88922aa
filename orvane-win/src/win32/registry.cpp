#include "orvane/win/registry.hpp"

#include <windows.h>

#include <vector>

#include "orvane/win/text.hpp"

namespace orvane::win {

namespace {

constexpr DWORD path_flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;

// The running program's full path; none when the system cannot tell it.
std::optional<std::wstring> program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::optional<std::string> read_user_path() {
  DWORD size = 0;
  LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Environment", L"Path", path_flags, nullptr, nullptr, &size);
  // Only a path that is not there reads as empty. Any other failure (a value of another
  // type, no access) must not look like an empty path, or the installer flags would write
  // a path holding nothing but our folder over the user's own.
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return std::string();
  if (status != ERROR_SUCCESS) return std::nullopt;
  std::vector<wchar_t> units(size / 2 + 1, L'\0');
  status = RegGetValueW(HKEY_CURRENT_USER, L"Environment", L"Path", path_flags, nullptr,
                        units.data(), &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  std::size_t length = 0;
  while (length < units.size() && units[length] != L'\0') ++length;
  return wide_to_utf8({units.data(), length});
}

void write_user_path(std::string_view path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  std::wstring data = utf8_to_wide(path);
  RegSetValueExW(key, L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                      SMTO_ABORTIFHUNG, 2000, nullptr);
}

void set_start_with_windows(bool on) {
  std::optional<std::wstring> program = program_path();
  if (!program) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                    KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  if (on) {
    // Quoted, so a path with spaces names the right file at sign-in.
    std::wstring value = L"\"" + *program + L"\"";
    RegSetValueExW(key, L"Orvane", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  } else {
    RegDeleteValueW(key, L"Orvane");
  }
  RegCloseKey(key);
}

}  // namespace orvane::win
