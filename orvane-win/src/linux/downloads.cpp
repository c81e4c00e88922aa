/*
 * Watches a folder through inotify for names that are created or moved in, and passes each batch
 * it reads to a callback as added or renamed-to changes. watch_folder blocks its thread until the
 * watch ends (the folder is deleted or unmounted, or the watch is dropped) or a read fails.
 * settled_size reports a size only for a non-empty regular file that can be opened for reading.
 */
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/downloads_common.hpp"
#include "orvane/win/paths.hpp"

namespace orvane::win {

void watch_folder(const std::filesystem::path& folder,
                  const std::function<void(const std::vector<DirChange>&)>& on_changes) {
  int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) return;
  // Created and moved-in names, as the Windows watcher sees added and renamed-to names.
  if (inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    close(fd);
    return;
  }
  alignas(inotify_event) char buffer[65536];
  bool watching = true;
  // After an ending event the loop still finishes its batch and hands it over before it stops.
  while (watching) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::vector<DirChange> changes;
    // Each event is followed by `len` bytes of padded name. The memcpy reads the header wherever
    // it sits in the buffer.
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof(inotify_event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) watching = false;
      // Events with no name concern the watched folder itself.
      if ((event.mask & IN_ISDIR) || event.len == 0) continue;
      std::uint32_t action = (event.mask & IN_MOVED_TO) ? change_renamed_new_name : change_added;
      // Names that are not UTF-8 are repaired as Windows repairs unpaired units; such a
      // name then names no file and is never reported.
      changes.push_back({action, path_to_utf8(std::string(name, strnlen(name, event.len)))});
    }
    // The callback can get an empty vector when every event in the read was skipped.
    on_changes(changes);
  }
  close(fd);
}

std::optional<std::uint64_t> settled_size(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size == 0) return std::nullopt;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  close(fd);
  return static_cast<std::uint64_t>(size);
}

}  // namespace orvane::win
