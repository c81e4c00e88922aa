// The real program under Xvfb: WebKitGTK, the built views and the Linux stand-ins. One program
// start serves every check (CI has two cores); a second launch checks the one-instance guard.
// The cases run in their declared order and build on each other (hidden, moment, peek, tools).
// A compositor runs, so the glorn's transparent pixels show the white window below it: a window
// that lost its transparency shows black there and counts as drawn, never as hidden.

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

// The share of dark pixels in the glorn's 480 x 240 area: the glorn draws a black shape over the
// white window below. `keep_as` also saves the grab as a PNG.
double drawn_share(const std::string& keep_as = "") {
  std::string grab = "import -window root -crop 480x240+720+0 +repage png:-";
  if (!keep_as.empty()) grab += " | tee " + keep_as;
  std::string out = sh(grab +
                       " | convert png:- -colorspace gray -threshold 25% -negate -format "
                       "'%[fx:mean]' info:");
  return out.empty() ? -1 : std::atof(out.c_str());
}

// The colour of one screen pixel as "RRGGBB".
std::string pixel(int x, int y) {
  return sh("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
            " +repage -depth 8 txt:- | sed -n 's/.*#\\([0-9A-Fa-f]\\{6\\}\\).*/\\1/p'");
}

// Hidden: at most the live indicator of the restored timer is drawn (70 x 20 of the area's
// 480 x 240), and a pixel of the window's empty area shows the window below. The peek (176 x 34),
// a moment and the open glorn draw well above `drawn`.
constexpr double drawn = 0.04;
bool glorn_hidden() {
  return drawn_share() < 0.02 && pixel(730, 200) == "FFFFFF\n";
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
    const std::string screen = own_screen_.start(root_ / "screen");
    ASSERT_EQ(screen, "") << "no screen of the suite's own";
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

    pid_ = spawn({ORVANE_BIN});
    ASSERT_GT(pid_, 0) << "the program did not start";
    ASSERT_TRUE(eventually([] { return fs::exists(data() / "hooks.json"); }, 60s))
        << "the program wrote no hooks.json";
    // Let the first greeting of the day come and go (1.4 s) before looking at the glorn.
    std::this_thread::sleep_for(3s);
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (wait_for_exit(pid_, 3s) < 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    }
    sh("kill $(cat " + (root_ / "xev.pid").string() + ") 2>/dev/null");
    stop(compositor_);
    if (blocker_ >= 0) close(blocker_);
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

  static inline fs::path root_;
  static inline fs::path xev_log_;
  static inline pid_t pid_ = -1;
  static inline pid_t compositor_ = -1;
  static inline int blocker_ = -1;
  static inline bool usual_port_taken_ = false;
  static inline std::string network_;
  static inline OwnScreen own_screen_;
};

TEST_F(Orvane, StartsWithTheGlornAtTheTopCentre) {
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(wait_for_exit(pid_, 0ms), -1) << "the program ended";
  std::string geometry =
      sh("xdotool search --onlyvisible --name '^Orvane$' getwindowgeometry %@ 2>/dev/null");
  EXPECT_NE(geometry.find("Position: 720,0"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Geometry: 480x240"), std::string::npos) << geometry;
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
      5s);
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
  std::size_t before = slurp(xev_log_).size();
  ASSERT_NE(sh("xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null"), "")
      << "no glorn window to click through";
  sh("xdotool mousemove 960 200 click 1");
  EXPECT_TRUE(eventually(
      [&] { return slurp(xev_log_).find("ButtonPress", before) != std::string::npos; }, 2s))
      << "the click did not pass through the glorn window";
  sh("xdotool mousemove 960 900");
  EXPECT_TRUE(alive());
}

TEST_F(Orvane, HookMessageShowsOnTheGlorn) {
  EXPECT_TRUE(eventually(glorn_hidden, 3s))
      << "the glorn should be hidden: drawn " << drawn_share() << ", pixel " << pixel(730, 200);
  pid_t tool = spawn({GLORN_BIN, "hello from e2e"});
  EXPECT_EQ(wait_for_exit(tool, 10s), 0);
  std::string shot = (fs::path(ORVANE_E2E_DIR) / "hook-moment.png").string();
  EXPECT_TRUE(eventually([&] { return drawn_share() > drawn; }, 3s));
  drawn_share(shot);  // kept for a look at what was drawn
}

TEST_F(Orvane, TopStripRevealsThePeekAndAClickExpandsIt) {
  // Wait for the hook moment to end (3 s) so the glorn is hidden again.
  ASSERT_TRUE(eventually(glorn_hidden, 6s));
  std::size_t before = slurp(xev_log_).size();
  sh("xdotool mousemove 960 4");
  std::this_thread::sleep_for(800ms);  // rest 150 ms, reveal, then the 200 ms press guard
  sh("xdotool click 1");
  // The click landed on the peek, not on the window below, and opened the tools.
  EXPECT_TRUE(eventually([] { return drawn_share() > drawn; }, 3s));
  drawn_share((fs::path(ORVANE_E2E_DIR) / "expanded.png").string());
  EXPECT_EQ(slurp(xev_log_).find("ButtonPress", before), std::string::npos);

  // The gear of the expanded glorn opens the settings window; a second click brings the
  // same window back instead of opening another.
  sh("xdotool mousemove 1041 26 click 1");
  ASSERT_TRUE(eventually([] { return count_windows("^Orvane Settings$") > 0; }, 5s));
  std::string geometry =
      sh("xdotool search --onlyvisible --name '^Orvane Settings$' getwindowgeometry %@");
  EXPECT_NE(geometry.find("Geometry: 760x540"), std::string::npos) << geometry;
  sh("xdotool mousemove 1041 26 click 1");
  std::this_thread::sleep_for(1s);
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
  ASSERT_GT(count_windows("^Orvane Settings$"), 0u) << "the settings window is not open";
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
