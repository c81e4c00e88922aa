#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "fw/updater/updater.hpp"

extern char** environ;

namespace orvane::fw::updater {

// The Linux host's installer: the package is an executable that takes the install mode as its
// one argument. It is written into a folder only this user can enter and started; the caller
// then ends the program so that the installer can replace it.
Status run_platform_installer(const Update& update, const std::vector<std::uint8_t>& package,
                              const std::string& install_mode,
                              const std::function<void()>& before) {
  std::string folder_template = (std::filesystem::temp_directory_path() / "update-XXXXXX").string();
  if (!mkdtemp(folder_template.data()))
    return Status::failure("cannot make a folder for the installer");
  std::string path = folder_template + "/installer-" + update.version;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return Status::failure("cannot write the installer");
  std::size_t done = 0;
  while (done < package.size()) {
    ssize_t n = ::write(fd, package.data() + done, package.size() - done);
    if (n <= 0) {
      ::close(fd);
      return Status::failure("cannot write the installer");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return Status::failure("cannot write the installer");

  if (before) before();
  std::string mode = install_mode;
  char* argv[] = {path.data(), mode.data(), nullptr};
  // The installer outlives us: it gets our standard streams and nothing else of ours (a
  // socket it kept would keep its port after we end).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // The file was open for writing a moment ago, and a child that another thread forked meanwhile
  // (the web view starts its processes as the program starts, which is when the first cycle's
  // download ends) holds that descriptor until its own exec: until then the kernel refuses to run
  // the file (ETXTBSY). Such a child lets go of it within moments, so the start is tried again.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int spawned = 0;
  while ((spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ)) == ETXTBSY &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return Status::failure(std::string("cannot start the installer: ") + std::strerror(spawned));
  return Status::success();
}

// The host's stand-in writes into a folder of its own under the shared temporary folder; what it
// leaves there is the host's to clean.
int remove_earlier_installers(const std::optional<std::filesystem::path>&) {
  return 0;
}

}  // namespace orvane::fw::updater
