// The real program under Xvfb: WebKitGTK, the built views and the Linux stand-ins. One program
// start serves every check (CI has two cores); a second launch checks the one-instance guard.
// Each case waits for what it needs to be on the screen (the glorn hidden, the settings window
// open) and brings it about itself, so it passes alone as after any other. A compositor runs, so
// the glorn's transparent pixels show the white window below it: a window that lost its
// transparency shows black there and counts as drawn, never as hidden.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::e2e;

std::size_t count_windows(const std::string& name) {
  std::string out = sh("xdotool search --name '" + name + "' 2>/dev/null");
  return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}

// The glorn's window covers 480 x 240 px at the top centre; what it draws is black. The shapes
// in it, as dark pixels: hidden, at most the restored timer's live indicator (70 x 20); the
// peek 176 x 34 less its texts; a moment 330 x 46; the expanded glorn at least 440 x 156.
constexpr int kGlornX = 720, kGlornW = 480, kGlornH = 240;
constexpr long kHiddenAtMost = 2300;
constexpr long kPeekAtLeast = 3000, kPeekAtMost = 8000;
constexpr long kExpandedAtLeast = 40000;
// The expanded glorn's gear, and a point of its transparent area over the white window below.
constexpr int kGearX = 1041, kGearY = 26;
constexpr int kEmptyX = 730, kEmptyY = 200;

// Whether the top-level window `upper` is stacked above `lower` (ids as xdotool prints them).
bool on_top_of(const std::string& upper, const std::string& lower) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  long up = -1, low = -1;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    // Bottom first.
    for (unsigned i = 0; i < count; ++i) {
      if (std::to_string(children[i]) == upper.substr(0, upper.find('\n'))) up = i;
      if (std::to_string(children[i]) == lower.substr(0, lower.find('\n'))) low = i;
    }
    XFree(children);
  }
  XCloseDisplay(d);
  return up >= 0 && low >= 0 && up > low;
}

// Keeps the glorn's area as a PNG, for a look at what was drawn.
void keep_glorn(const fs::path& file) {
  sh("import -window root -crop 480x240+720+0 +repage 'png:" + file.string() + "' 2>/dev/null");
}
// An X client that logs the root window's child windows being mapped, and the property that the
// test sets to know that everything before it has been seen.
struct RootWatch {
  explicit RootWatch(const fs::path& log) : log_(log) {
    pid_ =
        spawn({"sh", "-c", "exec xev -root -event substructure -event property > " + log.string()});
  }
  ~RootWatch() { stop(pid_); }
  // Returns once the watcher has seen everything that happened before the call.
  bool sync() {
    std::string mark = "ORVANE_E2E_SYNC_" + std::to_string(++syncs_);
    // Set again until seen: the first ones may come before the watcher listens.
    return eventually(
        [&] {
          sh("xprop -root -f " + mark + " 8s -set " + mark + " 1");
          return slurp(log_).find(mark) != std::string::npos;
        },
        10s);
  }
  std::size_t maps() const {
    std::string s = slurp(log_);
    std::size_t n = 0;
    for (auto at = s.find("MapNotify"); at != std::string::npos; at = s.find("MapNotify", at + 1))
      ++n;
    return n;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  int syncs_ = 0;
};

class Orvane : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // In a network of its own the test holds the usual hooks port itself: someone else's hold
    // (another test run's program) can end between the check and the program's start, and the
    // program would then rightly take the port.
    network_ = own_network();
    if (!network_.empty())
      std::printf("end-to-end run on the machine's own network (%s)\n", network_.c_str());
    root_ = fs::path(ORVANE_E2E_DIR) / "run";
    fs::remove_all(root_);
    FailureReport::install(fs::path(ORVANE_E2E_DIR) / "failures");
    const std::string screen = own_screen_.start(root_ / "screen");
    ASSERT_EQ(screen, "") << "no screen of the suite's own";
    screen_ = std::make_unique<ScreenReader>();
    ASSERT_TRUE(screen_->ok()) << "the suite's screen cannot be read";
    fs::create_directories(root_ / "config" / "app.orvane");
    fs::create_directories(root_ / "runtime");
    chmod((root_ / "runtime").c_str(), 0700);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);

    // A paused countdown in the array form: the core rewrites it in the normal form once it
    // has been restored.
    std::ofstream(data() / "state.json")
        << R"({"last_hello":"2000-01-01","timer":[{"Paused":{"left_ms":60000}},600000]})";

    // Settings nested far beyond the reader's limit once crashed every start; they count as
    // unreadable, so the program starts with the defaults that every test here expects.
    std::ofstream(data() / "settings.json")
        << "{\"x\":" << std::string(100000, '[') << std::string(100000, ']') << "}";

    // Hold the usual hooks port so the endpoint has to take another. On the machine's own
    // network someone else may hold it already (the user's own Orvane, another test run): then
    // it is just as taken, for as long as they keep it.
    // Close-on-exec: the program and the helpers started below must not keep the port after us.
    blocker_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(51723);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool held = bind(blocker_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                      listen(blocker_, 1) == 0;
    usual_port_taken_ = held || errno == EADDRINUSE;

    compositor_ = spawn({"xcompmgr"});
    // Something under the glorn to receive clicks that pass through it.
    xev_log_ = root_ / "xev.log";
    sh("xev -geometry 1920x400+0+0 -event button > " + xev_log_.string() + " 2>&1 & echo $! > " +
       (root_ / "xev.pid").string());
    ASSERT_TRUE(eventually([] { return count_windows("Event Tester") > 0; }, 30s))
        << "the window below the glorn did not open: " << slurp(xev_log_);

    // Outside the run's folder: the web processes inherit the program's standard error, and
    // the descriptor check below takes whatever lies in that folder for the program's own.
    const fs::path errors = fs::path(ORVANE_E2E_DIR) / "orvane.log";
    FailureReport::install(fs::path(ORVANE_E2E_DIR) / "failures").errors_in(errors);
    pid_ = spawn({ORVANE_BIN}, errors);
    ASSERT_GT(pid_, 0) << "the program did not start";
    ASSERT_TRUE(eventually([] { return fs::exists(data() / "hooks.json"); }, 60s))
        << "the program wrote no hooks.json";
    // The day's first greeting (1.4 s) comes once the glorn's page is up: until it has come and
    // gone, a glorn that looks hidden may only not be drawn yet, and the greeting would then
    // show in the middle of a case. Read every 50 ms, it cannot pass unseen.
    ASSERT_TRUE(eventually(
        [] {
          const long dark = screen_->dark(800, 0, 320, 60);
          return dark >= kPeekAtLeast && dark < 320 * 60 / 2;
        },
        60s))
        << "the day's greeting never showed: " << looks();
    ASSERT_TRUE(eventually(hidden, 30s)) << "the greeting did not end: " << looks();
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (wait_for_exit(pid_, 3s) < 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    }
    sh("kill $(cat " + (root_ / "xev.pid").string() + ") 2>/dev/null");
    stop(compositor_);
    if (blocker_ >= 0) close(blocker_);
    screen_.reset();
    own_screen_.stop();
  }

  // Every case looks at the running program on the suite's own screen: one that ended must not
  // pass on what it left, and a screen that changed owner is the one failure, not every case's.
  void SetUp() override {
    if (own_screen_.lost())
      GTEST_SKIP() << "not run: the screen was lost before (see that failure)";
    ASSERT_TRUE(own_screen_.ours());
    ASSERT_TRUE(alive()) << "the program is not running";
  }

  static bool alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return kill(pid_, 0) == 0;
    pid_ = -1;  // reaped: it will not be waited for again
    return false;
  }

  static fs::path data() { return root_ / "config" / "app.orvane"; }

  static long glorn_dark() { return screen_->dark(kGlornX, 0, kGlornW, kGlornH); }

  // What the glorn's area shows, for a failure's message.
  static std::string looks() {
    char empty[16];
    std::snprintf(empty, sizeof empty, "%06lX", screen_->colour(kEmptyX, kEmptyY));
    return "dark pixels " + std::to_string(glorn_dark()) + " of the glorn's " +
           std::to_string(kGlornW * kGlornH) + ", (" + std::to_string(kEmptyX) + ", " +
           std::to_string(kEmptyY) + ") " + empty;
  }

  // Hidden: nothing but the live indicator drawn, and the window below showing through.
  static bool hidden() {
    return glorn_dark() <= kHiddenAtMost && screen_->colour(kEmptyX, kEmptyY) == 0xFFFFFF;
  }

  // Until the glorn's dark pixels have held still within [low, high] for 300 ms.
  static std::function<bool()> glorn_rests_within(long low, long high) {
    return settled<long>(glorn_dark, [=](const long& d) { return d >= low && d <= high; });
  }

  // The pointer rests on the top strip of a hidden glorn and the peek shows. A press only
  // reaches the peek once its reveal's press guard (200 ms) is over, which it is well before
  // the drawn peek has held still for 300 ms.
  static ::testing::AssertionResult reveal_the_peek() {
    if (!eventually(hidden, 30s))
      return ::testing::AssertionFailure() << "the glorn is not hidden: " << looks();
    sh("xdotool mousemove 960 4");
    if (!eventually(glorn_rests_within(kPeekAtLeast, kPeekAtMost), 30s))
      return ::testing::AssertionFailure() << "the peek did not show: " << looks();
    return ::testing::AssertionSuccess();
  }

  // A click on the peek expands the glorn.
  static ::testing::AssertionResult expand() {
    if (auto peek = reveal_the_peek(); !peek) return peek;
    sh("xdotool click 1");
    if (!eventually(glorn_rests_within(kExpandedAtLeast, kGlornW * kGlornH), 30s))
      return ::testing::AssertionFailure() << "the glorn did not expand: " << looks();
    return ::testing::AssertionSuccess();
  }

  // The settings window's id, once shown.
  static std::string settings_window() {
    std::string id = sh("xdotool search --onlyvisible --name '^Orvane Settings$' 2>/dev/null");
    return id.substr(0, id.find('\n'));
  }

  // Opens the settings window as a user does (peek, expand, the gear) unless it is open.
  static ::testing::AssertionResult open_settings() {
    if (!settings_window().empty()) return ::testing::AssertionSuccess();
    if (auto expanded = expand(); !expanded) return expanded;
    sh("xdotool mousemove " + std::to_string(kGearX) + " " + std::to_string(kGearY) + " click 1");
    if (!eventually([] { return !settings_window().empty(); }, 30s))
      return ::testing::AssertionFailure() << "the gear opened no settings window";
    sh("xdotool mousemove 960 900");
    return ::testing::AssertionSuccess();
  }

  static inline fs::path root_;
  static inline fs::path xev_log_;
  static inline pid_t pid_ = -1;
  static inline pid_t compositor_ = -1;
  static inline int blocker_ = -1;
  static inline bool usual_port_taken_ = false;
  static inline std::string network_;
  static inline OwnScreen own_screen_;
  static inline std::unique_ptr<ScreenReader> screen_;
};

TEST_F(Orvane, StartsWithTheGlornAtTheTopCentre) {
  std::string geometry;
  EXPECT_TRUE(eventually(
      [&] {
        geometry =
            sh("xdotool search --onlyvisible --name '^Orvane$' getwindowgeometry %@ 2>/dev/null");
        return geometry.find("Position: 720,0") != std::string::npos &&
               geometry.find("Geometry: 480x240") != std::string::npos;
      },
      30s))
      << "no glorn window of 480 x 240 at (720, 0); the windows named Orvane: " << geometry;
}

TEST_F(Orvane, HooksJsonNamesAnotherPortWhenTheUsualOneIsTaken) {
  auto hooks = nlohmann::json::parse(slurp(data() / "hooks.json"), nullptr, false);
  ASSERT_TRUE(hooks.is_object()) << slurp(data() / "hooks.json");
  EXPECT_EQ(hooks.begin().key(), "port");
  ASSERT_TRUE(usual_port_taken_) << "port 51723 could be neither held nor found taken";
  EXPECT_NE(hooks["port"], 51723);
  EXPECT_GT(hooks["port"].get<int>(), 0);
  EXPECT_EQ(hooks["token"].get<std::string>().size(), 64u);
}

TEST_F(Orvane, StoredTimerReachesTheCoreAndTheGreetingIsRecorded) {
  std::string expected_prefix = R"({"last_hello":")";
  std::string expected_timer =
      R"(","timer":{"run":{"Paused":{"left_ms":60000}},"total_ms":600000,"pomodoro":null}})";
  bool rewritten = eventually(
      [&] {
        std::string s = slurp(data() / "state.json");
        return s.rfind(expected_prefix, 0) == 0 && s.find("2000-01-01") == std::string::npos &&
               s.size() > expected_timer.size() &&
               s.compare(s.size() - expected_timer.size(), expected_timer.size(), expected_timer) ==
                   0;
      },
      30s);
  EXPECT_TRUE(rewritten) << slurp(data() / "state.json");
}

TEST_F(Orvane, SecondLaunchExitsAndOpensNoWindow) {
  RootWatch watch(root_ / "second-launch.log");
  ASSERT_TRUE(watch.sync()) << "the root window watcher does not run";
  std::size_t before = watch.maps();
  pid_t second = spawn({ORVANE_BIN, "--something"});
  EXPECT_EQ(wait_for_exit(second, 10s), 0);
  ASSERT_TRUE(watch.sync());
  // Every window mapped while the second process ran (the first one maps none meanwhile).
  EXPECT_EQ(watch.maps(), before) << slurp(root_ / "second-launch.log");
  EXPECT_TRUE(alive()) << "the first instance ended";
}

TEST_F(Orvane, ClickOnTheTransparentAreaReachesTheWindowBelow) {
  ASSERT_TRUE(eventually(hidden, 30s)) << "the glorn is not hidden: " << looks();
  std::size_t before = slurp(xev_log_).size();
  sh("xdotool mousemove 960 200 click 1");
  EXPECT_TRUE(eventually(
      [&] { return slurp(xev_log_).find("ButtonPress", before) != std::string::npos; }, 30s))
      << "the click did not pass through the glorn window";
  sh("xdotool mousemove 960 900");
  EXPECT_TRUE(alive());
}

TEST_F(Orvane, HookMessageShowsOnTheGlorn) {
  ASSERT_TRUE(eventually(hidden, 30s)) << "the glorn should be hidden: " << looks();
  pid_t tool = spawn({GLORN_BIN, "hello from e2e"});
  ASSERT_EQ(wait_for_exit(tool, 30s), 0) << "the glorn tool failed";
  // The moment shows for 3 s from when the page has it.
  EXPECT_TRUE(eventually([] { return glorn_dark() > kPeekAtMost; }, 30s))
      << "no moment on the glorn: " << looks();
  keep_glorn(fs::path(ORVANE_E2E_DIR) / "hook-moment.png");
}

TEST_F(Orvane, TopStripRevealsThePeekAndAClickExpandsIt) {
  std::size_t before = slurp(xev_log_).size();
  // The click lands on the peek, not on the window below, and opens the tools.
  ASSERT_TRUE(expand());
  keep_glorn(fs::path(ORVANE_E2E_DIR) / "expanded.png");
  EXPECT_EQ(slurp(xev_log_).find("ButtonPress", before), std::string::npos)
      << "the click on the peek reached the window below";

  // The gear of the expanded glorn opens the settings window.
  const std::string gear = std::to_string(kGearX) + " " + std::to_string(kGearY);
  sh("xdotool mousemove " + gear + " click 1");
  std::string window, geometry;
  ASSERT_TRUE(eventually(
      [&] {
        window = settings_window();
        geometry = window.empty() ? "" : sh("xdotool getwindowgeometry " + window);
        return geometry.find("Geometry: 760x540") != std::string::npos;
      },
      30s))
      << "no settings window of 760 x 540: '" << geometry << "'";

  // A second click, with the window put behind another, brings that same window to the front
  // instead of opening another.
  ASSERT_TRUE(eventually(glorn_rests_within(kExpandedAtLeast, kGlornW * kGlornH), 30s))
      << "the glorn did not stay expanded: " << looks();
  struct Cover {  // a window over the settings window's place, clear of the glorn's
    pid_t pid = spawn({"xev", "-name", "Orvane e2e cover", "-geometry", "900x620+510+250"},
                      root_ / "cover.log");
    ~Cover() { stop(pid); }
  } cover;
  std::string over;
  ASSERT_TRUE(eventually(
      [&] {
        over = sh("xdotool search --onlyvisible --name '^Orvane e2e cover$' 2>/dev/null");
        return !over.empty() && on_top_of(over, window);
      },
      30s))
      << "the settings window did not go behind another window";
  sh("xdotool mousemove " + gear + " click 1");
  EXPECT_TRUE(eventually([&] { return on_top_of(window, over); }, 30s))
      << "the settings window did not come to the front";
  EXPECT_EQ(count_windows("^Orvane Settings$"), 1u);
  sh("xdotool mousemove 960 900");
}

// What an open descriptor of `pid` refers to (device and inode), with its link's text.
std::map<std::pair<dev_t, ino_t>, std::string> open_nodes(pid_t pid) {
  std::map<std::pair<dev_t, ino_t>, std::string> nodes;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    struct stat st {};
    if (stat(fd.path().c_str(), &st) != 0) continue;
    nodes[{st.st_dev, st.st_ino}] = fs::read_symlink(fd.path(), ec).string();
  }
  return nodes;
}

// The children of `pid`, theirs, and so on.
std::vector<pid_t> descendants(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1)
      children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> out;
  for (std::vector<pid_t> next{pid}; !next.empty();) {
    const pid_t p = next.back();
    next.pop_back();
    for (auto [it, end] = children.equal_range(p); it != end; ++it) {
      out.push_back(it->second);
      next.push_back(it->second);
    }
  }
  return out;
}

// The socket inodes of a /proc/net table whose rows `keep` picks (by their words).
std::set<ino_t> socket_inodes(const std::string& table, std::size_t inode_word,
                              const std::function<bool(const std::vector<std::string>&)>& keep) {
  std::set<ino_t> out;
  std::istringstream lines(slurp(table));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.size() > inode_word && keep(w)) out.insert(std::stoul(w[inode_word]));
  }
  return out;
}

// With the settings window open, the program's children (its web processes) hold none of
// its sockets (the hooks endpoint's, the one-instance socket) or files (its data and runtime
// folders): a web process once held the hooks port's listening socket beyond the program's end.
TEST_F(Orvane, NoChildHoldsASocketOrFileOfTheProgram) {
  ASSERT_TRUE(open_settings());
  auto hooks = nlohmann::json::parse(slurp(data() / "hooks.json"), nullptr, false);
  ASSERT_TRUE(hooks.is_object() && hooks["port"].is_number());
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", hooks["port"].get<unsigned>());
  std::set<ino_t> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    sockets.merge(socket_inodes(table, 9, [&](const std::vector<std::string>& w) {
      return w[1].ends_with(port) || w[2].ends_with(port);
    }));
  }
  sockets.merge(socket_inodes("/proc/net/unix", 6, [&](const std::vector<std::string>& w) {
    return w.size() > 7 && w[7].starts_with(root_.string());
  }));

  std::map<std::pair<dev_t, ino_t>, std::string> ours;
  for (const auto& [node, text] : open_nodes(pid_)) {
    const bool our_socket = text.starts_with("socket:[") && sockets.contains(node.second);
    if (our_socket || text.starts_with(root_.string() + "/")) ours[node] = text;
  }
  ASSERT_FALSE(ours.empty()) << "none of the program's sockets or files was found";
  const std::vector<pid_t> children = descendants(pid_);
  ASSERT_FALSE(children.empty()) << "the program has no child processes";
  for (pid_t child : children) {
    std::string name = slurp("/proc/" + std::to_string(child) + "/comm");
    if (name.ends_with('\n')) name.pop_back();
    for (const auto& [node, text] : open_nodes(child)) {
      EXPECT_FALSE(ours.contains(node))
          << "process " << child << " (" << name << ") holds " << text;
    }
  }
}

}  // namespace
