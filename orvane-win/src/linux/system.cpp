#include "orvane/win/system.hpp"

#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <thread>

#include "common/rules.hpp"
#include "orvane/win/shell.hpp"

extern char** environ;

namespace orvane::win {

std::string local_date_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return date_text(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::optional<std::string> random_hex_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  return hex_text(bytes, sizeof bytes);
}

void shell_open(std::string_view target) {
  // An argument vector, never a shell command line: the target is one argument whatever it
  // holds.
  std::string arg(target);
  char program[] = "xdg-open";
  char* argv[] = {program, arg.data(), nullptr};
  // The opener gets our standard streams and nothing else of ours, whatever a library left
  // open without close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a reaper the finished child stays a zombie until the program ends; opening
    // the file still worked.
  }
}

}  // namespace orvane::win
