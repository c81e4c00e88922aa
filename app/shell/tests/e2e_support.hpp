#pragma once

// What the end-to-end tests of the real program share: starting and stopping processes, waiting
// for a condition, reading files and looking at the screen of the test's X server.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// Starts a program as spawn() does, with its standard error (and output) going to the file
// `errors`, which a FailureReport can then show; -1 when it cannot start.
inline pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& errors) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, 2, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// The exit status (128 + the signal's number for one that a signal ended, as a shell says), or
// -1 when the process is still running after `limit`.
inline int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

inline bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Gives this process, and so every process it starts from now on, a network of its own with
// only a loopback: the ports a test holds or expects free are then its own whatever runs beside
// it (another run of the same test, CI beside a developer, a user's own Orvane). Root gets a
// plain network namespace; anyone else one inside a user namespace that maps their own ids, so
// that nothing but the network changes. An X server started before this is out of reach from
// then on (see OwnScreen). Empty, or why not.
inline std::string own_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      return std::string("no network namespace: ") + std::strerror(errno);
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return std::string("cannot map this user's ids: ") + std::strerror(errno);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0 &&
                  (lo.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0);
  const std::string why = up ? "" : std::string("no loopback: ") + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return why;
}

// The inodes of the listening abstract sockets of an X display (":N") in this network: the one
// socket of a screen that OwnScreen or script/lib/xvfb.sh started (its clients' ends carry the
// same name, but are not listening).
inline std::vector<std::string> x_listeners(const std::string& display) {
  const std::string name = "@/tmp/.X11-unix/X" + display.substr(1);
  std::vector<std::string> inodes;
  std::istringstream rows(slurp("/proc/net/unix"));
  for (std::string row; std::getline(rows, row);) {
    std::istringstream words(row);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.size() == 8 && w[7] == name && w[3] == "00010000") inodes.push_back(w[6]);
  }
  return inodes;
}

// A virtual screen (Xvfb) of the suite's own, which nothing else running on the machine can take
// from it. Another X server may live in a mount namespace of its own and keep no lock file where
// we see it, yet share /tmp/.X11-unix: a display number that looks free can be someone else's,
// whose socket file they (or we) then replace. So the server listens only on its abstract socket,
// which belongs to the network namespace it starts in (start it after own_network()) and which
// no other server can bind while it runs; it leaves the shared folder alone. Its root window
// carries a mark that the suite reads before it looks at the screen: should its server end, a
// client falls back to the socket file of that number, and the mark tells the two apart.
class OwnScreen {
 public:
  OwnScreen() = default;
  ~OwnScreen() { stop(); }
  OwnScreen(const OwnScreen&) = delete;
  OwnScreen& operator=(const OwnScreen&) = delete;

  // Starts the server (1920 x 1080, 24 bits, open only to clients holding its cookie, kept in
  // `dir` with its log) and points DISPLAY and XAUTHORITY at it. Empty, or why it did not start.
  std::string start(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    stop();
    std::error_code ec;
    fs::create_directories(dir, ec);
    log_ = dir / "xvfb.log";
    const fs::path auth = dir / "Xauthority";
    mark_ = random_hex();
    const std::string cookie = random_hex();
    std::ofstream(auth, std::ios::trunc).close();
    // The server reads every cookie of the file, whatever display it names; the display number
    // is known only once it runs, when its own entry (the one clients look up) is added.
    const std::string add = "xauth -q -f '" + auth.string() + "' add ";
    if (std::system((add + ":0 . " + cookie).c_str()) != 0)
      return "xauth cannot write " + auth.string();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fds[1], 3);
    posix_spawn_file_actions_addopen(&files, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    // -noreset: the server would otherwise start afresh whenever its last client leaves, and
    // the mark would go with it.
    std::vector<std::string> args{"Xvfb",         "-displayfd", "3",          "-screen",   "0",
                                  "1920x1080x24", "-nolisten",  "tcp",        "-nolisten", "unix",
                                  "-noreset",     "-auth",      auth.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      pid_ = -1;
      return std::string("Xvfb cannot start: ") + std::strerror(spawned);
    }
    // The number comes once the server listens; nothing comes when it ends first.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      stop();
      return "Xvfb did not start: " + slurp(log_);
    }
    display_ = ":" + number;
    if (std::system((add + display_ + " . " + cookie).c_str()) != 0)
      return "xauth cannot write " + auth.string();
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("XAUTHORITY", auth.c_str(), 1);
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return "the new screen " + display_ + " cannot be opened";
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, kMarkName, False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(mark_.data()),
                    static_cast<int>(mark_.size()));
    XSync(d, False);
    XCloseDisplay(d);
    lost_.clear();
    return ours() ? "" : lost_;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (wait_for_exit(pid_, 10s) < 0) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // Whether the display is still this screen: the server runs and the display's root window
  // carries this screen's mark. Once it is not, it stays lost, and lost() says why.
  ::testing::AssertionResult ours() {
    if (!lost_.empty()) return ::testing::AssertionFailure() << lost_;
    std::string found = "it cannot be opened";
    if (Display* d = XOpenDisplay(display_.c_str())) {
      found = "its root window carries no mark of this screen";
      const Atom name = XInternAtom(d, kMarkName, True);
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* value = nullptr;
      if (name != None &&
          XGetWindowProperty(d, DefaultRootWindow(d), name, 0, 64, False, XA_STRING, &type, &format,
                             &items, &after, &value) == Success &&
          value) {
        const std::string text(reinterpret_cast<char*>(value), items);
        XFree(value);
        if (text == mark_) {
          XCloseDisplay(d);
          return ::testing::AssertionSuccess();
        }
        found = "its root window carries the mark '" + text + "', not this screen's";
      }
      XCloseDisplay(d);
    }
    const bool running = pid_ > 0 && wait_for_exit(pid_, 0ms) == -1;
    if (!running) pid_ = -1;
    lost_ = "the display " + display_ + " is no longer the suite's own screen: " + found + ". " +
            (running ? "Its server still runs, so another X server has taken the display's place"
                     : "Its server has ended (its log: " + log_.string() +
                           "), so whatever answers there is another X server") +
            "; nothing seen on it from now on would be this suite's.";
    return ::testing::AssertionFailure() << lost_;
  }
  bool lost() const { return !lost_.empty(); }
  const std::string& why_lost() const { return lost_; }

 private:
  static constexpr const char* kMarkName = "ORVANE_E2E_SCREEN";

  static std::string random_hex() {
    std::random_device random;
    std::string hex;
    char four[5];
    for (int i = 0; i < 8; ++i)
      std::snprintf(four, sizeof four, "%04x", random() & 0xffff), hex += four;
    return hex;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string mark_;
  std::string lost_;
  std::filesystem::path log_;
};

// Reads areas of the screen straight from the X server: a read takes milliseconds, where a grab
// through ImageMagick takes a good part of a second on a busy machine, too coarse to see what
// shows only for a second or two.
class ScreenReader {
 public:
  ScreenReader() : display_(XOpenDisplay(nullptr)) {}
  // Another display than DISPLAY, with its own cookie file: Xlib takes the file from the
  // environment only, so it is set for as long as the connection opens.
  ScreenReader(const std::string& display, const std::string& xauthority) {
    const char* was = std::getenv("XAUTHORITY");
    const std::string before = was ? was : "";
    ::setenv("XAUTHORITY", xauthority.c_str(), 1);
    display_ = XOpenDisplay(display.c_str());
    if (was)
      ::setenv("XAUTHORITY", before.c_str(), 1);
    else
      ::unsetenv("XAUTHORITY");
  }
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

  // The colour of one pixel as 0xRRGGBB, or -1 when it cannot be read.
  long colour(int x, int y) const {
    if (!display_) return -1;
    XImage* img = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return -1;
    const long rgb = static_cast<long>(XGetPixel(img, 0, 0) & 0xffffff);
    XDestroyImage(img);
    return rgb;
  }

  // A digest of the area's pixels, to tell whether it changed; 0 when it cannot be read.
  std::uint64_t digest(int x, int y, int w, int h) const {
    if (!display_) return 0;
    XImage* img = XGetImage(display_, DefaultRootWindow(display_), x, y, unsigned(w), unsigned(h),
                            AllPlanes, ZPixmap);
    if (!img) return 0;
    std::uint64_t hash = 14695981039346656037ull;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) hash = (hash ^ XGetPixel(img, i, j)) * 1099511628211ull;
    XDestroyImage(img);
    return hash | 1;
  }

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

  Display* display_ = nullptr;
};

// A check that holds once `sample` has given the same value for `reads` reads in a row (at
// eventually()'s pace, 50 ms apart) and `good` holds for that value: what the screen shows has
// come to rest, so a click lands on what is drawn, not on a shape still on its way.
template <class T>
std::function<bool()> settled(std::function<T()> sample, std::function<bool(const T&)> good,
                              std::size_t reads = 6) {
  auto seen = std::make_shared<std::vector<T>>();
  return [=] {
    seen->push_back(sample());
    if (seen->size() < reads) return false;
    for (auto it = seen->end() - static_cast<std::ptrdiff_t>(reads); it != seen->end(); ++it)
      if (!(*it == seen->back())) return false;
    return good(seen->back());
  };
}

// What a failed check of an end-to-end case leaves for whoever reads the log: the program's
// standard error so far, the window tree of the suite's screen and a picture of that screen
// taken at the failing check. The pictures go to a folder that no run's set-up empties, named
// after the case and the failure's number within it.
class FailureReport : public ::testing::EmptyTestEventListener {
 public:
  // The one report of this test program, installed on first use; its pictures go to `folder`.
  static FailureReport& install(const std::filesystem::path& folder) {
    static FailureReport* report = [] {
      auto* r = new FailureReport;
      ::testing::UnitTest::GetInstance()->listeners().Append(r);  // gtest owns it from now on
      return r;
    }();
    report->folder_ = folder;
    return *report;
  }

  // The file the program's standard error goes to (empty: none yet).
  void errors_in(const std::filesystem::path& file) { errors_ = file; }
  // The screen to show: by default whatever DISPLAY and XAUTHORITY name when the check fails.
  void screen(const std::string& display, const std::string& xauthority) {
    display_ = display;
    xauthority_ = xauthority;
  }

  // The report itself, also for a set-up that fails outside a case.
  std::string describe(const std::string& name) const {
    namespace fs = std::filesystem;
    std::string x;
    if (!display_.empty()) x = "DISPLAY='" + display_ + "' XAUTHORITY='" + xauthority_ + "' ";
    std::string out = "---- what the failure saw (" + name + ")\n";
    out += "the program's standard error";
    if (errors_.empty()) {
      out += ": none captured\n";
    } else {
      std::string text = slurp(errors_);
      constexpr std::size_t kTail = 8000;
      out += " (" + errors_.string() + ", " + std::to_string(text.size()) + " bytes";
      if (text.size() > kTail) text = text.substr(text.size() - kTail), out += ", the last 8000";
      out += "):\n" + text + (text.ends_with('\n') || text.empty() ? "" : "\n");
    }
    std::string tree = sh(x + "xwininfo -root -tree 2>&1");
    out += "the window tree (xwininfo -root -tree):\n" + tree;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    std::string file = name;
    for (char& c : file)
      if (c == '/' || c == ' ') c = '_';
    const fs::path shot = folder_ / (file + ".png");
    fs::remove(shot, ec);
    const std::string said = sh(x + "import -window root 'png:" + shot.string() + "' 2>&1");
    out += fs::exists(shot) ? "the screen: " + shot.string() + "\n"
                            : "no picture of the screen: " + said + "\n";
    return out + "----\n";
  }

 private:
  FailureReport() = default;

  // The names come with the events: gtest holds its own lock while it hands a result on, so
  // asking it for the current test from here would never return.
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
    name_ = std::string(suite.name()) + ".set-up";
    failures_ = 0;
  }
  void OnTestStart(const ::testing::TestInfo& test) override {
    name_ = std::string(test.test_suite_name()) + "." + test.name();
    failures_ = 0;
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    name_ = std::string(test.test_suite_name()) + ".tear-down";
    failures_ = 0;
  }

  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    ++failures_;
    // Past a few, a case's further failures follow from the first ones.
    constexpr int kReported = 3;
    if (failures_ <= kReported)
      std::fputs(describe(name_ + "-" + std::to_string(failures_)).c_str(), stdout);
    else if (failures_ == kReported + 1)
      std::puts("---- further failures here are not reported on");
    std::fflush(stdout);
  }

  std::string name_ = "set-up";
  std::filesystem::path folder_;
  std::filesystem::path errors_;
  std::string display_;
  std::string xauthority_;
  int failures_ = 0;
};

}  // namespace orvane::e2e
