#include <windows.h>

#include <memory>
#include <string>

#include "common/downloads_common.hpp"
#include "win32/long_path.hpp"

namespace orvane::win {

// The form of a path that the system takes at any length: a download's full path easily
// passes MAX_PATH (a long file name in a deep profile folder), and without the prefix the
// file calls fail on it.
std::wstring long_path_form(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

void watch_folder(const std::filesystem::path& folder,
                  const std::function<void(const std::vector<DirChange>&)>& on_changes) {
  HANDLE handle = CreateFileW(long_path_form(folder.native()).c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  // 64 KiB, allocated once; DWORD-aligned as the records require.
  constexpr DWORD buffer_size = 65536;
  auto buffer = std::make_unique<DWORD[]>(buffer_size / sizeof(DWORD));
  for (;;) {
    DWORD returned = 0;
    if (!ReadDirectoryChangesW(handle, buffer.get(), buffer_size, FALSE,
                               FILE_NOTIFY_CHANGE_FILE_NAME, &returned, nullptr, nullptr)) {
      break;
    }
    if (returned == 0) continue;  // the system had no room for them: that batch is lost
    on_changes(walk_change_records(reinterpret_cast<const unsigned char*>(buffer.get()), returned));
  }
  CloseHandle(handle);
}

std::optional<std::uint64_t> settled_size(const std::filesystem::path& path) {
  // Opened as a reader that lets others write and delete: a file that its writer still holds
  // without sharing is not settled yet. Links are followed, as opening does.
  HANDLE handle = CreateFileW(long_path_form(path.native()).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  bool regular =
      GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileSizeEx(handle, &size);
  CloseHandle(handle);
  if (!regular || size.QuadPart <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace orvane::win
