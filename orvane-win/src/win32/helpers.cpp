/*
 * Provides the Windows forms of small system services the core asks for. These are shell opening
 * on a thread of its own, reading a stored credential, the local date and a random token. The file
 * also finds the user's folders and converts paths to and from UTF-8.
 */
#include <windows.h>
// after windows.h
#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincred.h>

#include <vector>

#include "common/rules.hpp"
#include "orvane/core/text.hpp"
#include "orvane/win/credential.hpp"
#include "orvane/win/paths.hpp"
#include "orvane/win/shell.hpp"
#include "orvane/win/system.hpp"
#include "orvane/win/text.hpp"
#include "orvane/win/thread.hpp"
#include "win32/shell_thread.hpp"

namespace orvane::win {

void run_on_shell_thread(std::function<void()> body) {
  spawn_detached([body = std::move(body)] {
    // Each shell thread gets its own single-threaded apartment. It leaves the apartment only when
    // entering succeeded, so a failed entry is never paired with CoUninitialize.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    body();
    if (SUCCEEDED(com)) CoUninitialize();
  });
}

void shell_open(std::string_view target) {
  // ShellExecuteW waits while it shows a security or SmartScreen prompt for a downloaded file,
  // for as long as the user takes to answer; the caller (the core) must not wait with it.
  run_on_shell_thread([wide = utf8_to_wide(target)] {
    ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  });
}

std::optional<std::string> credential_read(std::string_view name) {
  std::wstring target = utf8_to_wide(credential_target(name));
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
  // The blob is copied out before CredFree, and a blob that is not valid UTF-8 counts as no
  // credential.
  std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                   credential->CredentialBlobSize);
  CredFree(credential);
  if (!core::is_valid_utf8(blob)) return std::nullopt;
  return blob;
}

std::string local_date_text() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return date_text(now.wYear, now.wMonth, now.wDay);
}

std::optional<std::string> random_hex_token() {
  unsigned char bytes[32];
  NTSTATUS status = BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // A negative NTSTATUS means failure.
  if (status < 0) return std::nullopt;
  return hex_text(bytes, sizeof bytes);
}

namespace {

// The known folder's path as the system gives it; none when the call fails.
std::optional<std::wstring> known_folder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<std::wstring> out;
  if (SUCCEEDED(result) && path) out.emplace(path);
  // The buffer is freed whether or not the call succeeded.
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
  auto roaming = known_folder(FOLDERID_RoamingAppData);
  if (!roaming) return std::nullopt;
  return std::filesystem::path(*roaming) / app_data_folder_name;
}

std::optional<std::filesystem::path> user_profile_dir() {
  DWORD size = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
  if (size <= 1) return std::nullopt;  // unset or empty
  std::wstring value(size, L'\0');
  DWORD n = GetEnvironmentVariableW(L"USERPROFILE", value.data(), size);
  // The second call returns the length without the terminator. An n of size or more means the
  // value grew between the two calls, and it is then treated as missing.
  if (n == 0 || n >= size) return std::nullopt;
  value.resize(n);
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> downloads_dir() {
  auto folder = known_folder(FOLDERID_Downloads);
  // A folder path that is not well-formed UTF-16 is rejected rather than returned.
  if (!folder ||
      !is_valid_utf16({reinterpret_cast<const char16_t*>(folder->data()), folder->size()})) {
    return std::nullopt;
  }
  return std::filesystem::path(*folder);
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return wide_to_utf8(path.native());
}

// Paths are held as wide strings, so both conversions go through UTF-16.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(utf8_to_wide(text));
}

}  // namespace orvane::win
