#include <windows.h>

#include <memory>

#include "common/downloads_common.hpp"

namespace orvane::win {

void watch_folder(const std::filesystem::path& folder,
                  const std::function<void(const std::vector<DirChange>&)>& on_changes) {
  HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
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

bool can_open_shared(const std::filesystem::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

}  // namespace orvane::win
