#pragma once

// What the end-to-end tests of the real program share: starting and stopping processes, waiting
// for a condition, reading files and looking at the screen of the test's X server.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::e2e {

using namespace std::chrono_literals;

// Runs a shell command and gives what it printed.
inline std::string sh(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Starts a program (looked up on PATH when the name has no slash); -1 when it cannot start.
inline pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The exit status, or -1 when the process is still running after `limit`.
inline int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  return -1;
}

inline void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (wait_for_exit(pid, 3s) < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  pid = -1;
}

inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads areas of the screen straight from the X server: a read takes milliseconds, where a grab
// through ImageMagick takes a good part of a second on a busy machine, too coarse to see what
// shows only for a second or two.
class ScreenReader {
 public:
  ScreenReader() : display_(XOpenDisplay(nullptr)) {}
  ~ScreenReader() {
    if (display_) XCloseDisplay(display_);
  }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The pixels of the area darker than a quarter of full brightness (the glorn's black shape),
  // or -1 when the area cannot be read.
  long dark(int x, int y, int w, int h) const { return count(x, y, w, h, true); }
  // The pixels of the area at least that bright (what the glorn draws over black without a
  // compositor: its texts and icons), or -1.
  long lit(int x, int y, int w, int h) const { return count(x, y, w, h, false); }

 private:
  long count(int x, int y, int w, int h, bool want_dark) const {
    if (!display_) return -1;
    XImage* img = XGetImage(display_, DefaultRootWindow(display_), x, y, unsigned(w), unsigned(h),
                            AllPlanes, ZPixmap);
    if (!img) return -1;
    long n = 0;
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        unsigned long p = XGetPixel(img, i, j);
        unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if ((299 * r + 587 * g + 114 * b < 64 * 1000) == want_dark) ++n;
      }
    }
    XDestroyImage(img);
    return n;
  }

  Display* display_;
};

}  // namespace orvane::e2e
