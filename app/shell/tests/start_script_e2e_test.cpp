// script/start without a display, as a newcomer meets it: it brings up a virtual screen, a
// compositing manager and a session bus, starts the built program and prints how to use it. The
// commands it prints are run as printed; whatever it started must be gone once it ends, on
// Ctrl-C as when the program ends by itself.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::e2e;

// Every process started from the script inherits this, so /proc tells what it left behind.
const std::string kMarker = "ORVANE_START_SCRIPT_E2E=" + std::to_string(getpid());

std::vector<pid_t> marked_processes();

// What was left, for the failure message.
std::string left_over() {
  std::string s;
  for (pid_t pid : marked_processes()) {
    std::string cmd = slurp(fs::path("/proc") / std::to_string(pid) / "cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    s += "\n  " + std::to_string(pid) + ": " + cmd;
  }
  return s;
}

std::vector<pid_t> marked_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string env = slurp(entry.path() / "environ");
    std::size_t at = 0;
    while (at < env.size()) {
      std::size_t end = env.find('\0', at);
      if (end == std::string::npos) end = env.size();
      if (env.compare(at, end - at, kMarker) == 0) {
        found.push_back(std::stoi(name));
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

// One run of the script with its output in a file, in a process group of its own as a terminal
// would start it (Ctrl-C goes to the whole group).
struct ScriptRun {
  pid_t pid = -1;
  fs::path log;

  static ScriptRun start(const fs::path& log, const std::string& bin_dir) {
    ScriptRun run;
    run.log = log;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    setenv("ORVANE_BIN_DIR", bin_dir.c_str(), 1);
    std::string script = ORVANE_START_SCRIPT;
    std::vector<char*> argv{script.data(), nullptr};
    if (posix_spawn(&run.pid, script.c_str(), &files, &attr, argv.data(), environ) != 0)
      run.pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return run;
  }

  std::string output() const { return slurp(log); }

  // The first block of indented lines after the line that starts with `heading`.
  std::vector<std::string> printed_after(const std::string& heading) const {
    std::istringstream in(output());
    std::vector<std::string> lines;
    bool after = false;
    for (std::string line; std::getline(in, line);) {
      bool indented = line.rfind("  ", 0) == 0;
      if (after && indented) {
        lines.push_back(line.substr(2));
      } else if (after && !lines.empty()) {
        break;
      } else if (line.rfind(heading, 0) == 0) {
        after = true;
      }
    }
    return lines;
  }

  // Waits until the script has told how to use the program and the program has written
  // hooks.json.
  bool wait_until_running(const fs::path& hooks) const {
    return eventually(
        [&] { return output().find("Stop Orvane:") != std::string::npos && fs::exists(hooks); },
        60s);
  }

  std::optional<pid_t> program_pid() const {
    std::smatch m;
    std::string out = output();
    if (!std::regex_search(out, m, std::regex("or kill ([0-9]+)\\."))) return std::nullopt;
    return std::stoi(m[1]);
  }

  std::string display() const {
    std::smatch m;
    std::string out = output();
    return std::regex_search(out, m, std::regex("runs on display (:[0-9]+)\\.")) ? m[1].str() : "";
  }

  // The cookie file of the screen, from the commands printed.
  std::string xauthority() const {
    std::smatch m;
    std::string out = output();
    return std::regex_search(out, m, std::regex("XAUTHORITY=([^ ]+) ")) ? m[1].str() : "";
  }
};

// Ends a run's whole group, if it still runs, when a case leaves early.
struct Ended {
  pid_t pid;
  ~Ended() {
    if (pid > 0 && wait_for_exit(pid, 0ms) < 0) {
      kill(-pid, SIGTERM);
      if (wait_for_exit(pid, 10s) < 0) kill(-pid, SIGKILL), waitpid(pid, nullptr, 0);
    }
  }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

bool alive(pid_t pid) {
  return kill(pid, 0) == 0;
}

class StartScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A short folder of its own in /tmp: the bus's socket path must stay under the 108 bytes
    // of a Unix socket address however deep the build tree is.
    char tmpl[] = "/tmp/orvane-start-e2e.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    fs::create_directories(tmp_ / "home" / ".config");
    fs::create_directories(tmp_ / "runtime");
    chmod((tmp_ / "runtime").c_str(), 0700);
    fs::create_directories(tmp_ / "tmp");
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp_ / "home" / ".config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp_ / "runtime").c_str(), 1);
    setenv("TMPDIR", (tmp_ / "tmp").c_str(), 1);
    auto eq = kMarker.find('=');
    setenv(kMarker.substr(0, eq).c_str(), kMarker.substr(eq + 1).c_str(), 1);
    // No display: the script is to make its own.
    unsetenv("DISPLAY");
    unsetenv("XAUTHORITY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::create_directories(ORVANE_E2E_DIR);
    fs::create_directories(ORVANE_SCREENSHOT_DIR);
    FailureReport::install(fs::path(ORVANE_E2E_DIR) / "failures");
  }

  // The suite's run of the script, started with the program greeting afresh unless it runs
  // already, so that every case that looks at it has one whatever ran before.
  static ::testing::AssertionResult running() {
    if (run_.pid > 0 && wait_for_exit(run_.pid, 0ms) < 0 && started_)
      return ::testing::AssertionSuccess();
    end_run();
    std::error_code ec;
    fs::remove(hooks(), ec);
    fs::remove(hooks().parent_path() / "state.json", ec);
    FailureReport& report = FailureReport::install(fs::path(ORVANE_E2E_DIR) / "failures");
    run_ = ScriptRun::start(fs::path(ORVANE_E2E_DIR) / "start-script.log", ORVANE_BIN_DIR);
    report.errors_in(run_.log);
    if (run_.pid <= 0) return ::testing::AssertionFailure() << "the script did not start";
    started_ = run_.wait_until_running(hooks());
    if (!started_)
      return ::testing::AssertionFailure()
             << "the script did not start the program: " << run_.output();
    report.screen(run_.display(), run_.xauthority());
    if (const std::string greeting = greeting_came_and_went(); !greeting.empty())
      return ::testing::AssertionFailure() << greeting;
    return ::testing::AssertionSuccess();
  }

  // Ends the suite's run of the script, if it runs, and waits until all it started is gone.
  static void end_run() {
    if (run_.pid > 0 && wait_for_exit(run_.pid, 0ms) < 0) {
      kill(-run_.pid, SIGTERM);
      if (wait_for_exit(run_.pid, 20s) < 0) kill(-run_.pid, SIGKILL), waitpid(run_.pid, nullptr, 0);
    }
    run_.pid = -1;
    started_ = false;
    eventually([] { return marked_processes().empty(); }, 20s);
  }

  // The first start of a day greets once its glorn's page is up (1.4 s), and hides again: until
  // then a glorn that looks hidden may only not be drawn yet, and a moment sent would count the
  // greeting's text as its own. Read straight from the screen every 50 ms, it cannot pass
  // unseen. Empty, or what was seen instead.
  static std::string greeting_came_and_went() {
    ScreenReader screen(run_.display(), run_.xauthority());
    if (!screen.ok()) return "the script's screen " + run_.display() + " cannot be read";
    // Its black pill hangs from the top centre of this 320 x 60 area, about 5400 px; more than
    // half of the area dark is a window not drawn yet.
    const auto greeting = [&] {
      const long dark = screen.dark(800, 0, 320, 60);
      return dark >= 2700 && dark < 320 * 60 / 2;
    };
    if (!eventually(greeting, 60s))
      return "the day's greeting never showed (dark pixels at the top centre: " +
             std::to_string(screen.dark(800, 0, 320, 60)) + ")";
    if (!eventually([&] { return screen.dark(800, 0, 320, 60) < 100; }, 30s))
      return "the day's greeting did not end (dark pixels at the top centre: " +
             std::to_string(screen.dark(800, 0, 320, 60)) + ")";
    return "";
  }

  static void TearDownTestSuite() {
    end_run();
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  static fs::path hooks() { return tmp_ / "home" / ".config" / "app.orvane" / "hooks.json"; }

  // Runs the screen command the script printed and answers the picture's path.
  static fs::path screenshot(const std::string& name) {
    auto command = run_.printed_after("See the screen:");
    EXPECT_EQ(command.size(), 1u) << run_.output();
    if (command.empty()) return {};
    fs::path dir = ORVANE_SCREENSHOT_DIR;
    sh("cd '" + dir.string() + "' && " + command[0] + " 2>&1");
    fs::path shot = dir / name;
    std::error_code ec;
    fs::rename(dir / "orvane.png", shot, ec);
    return ec ? fs::path() : shot;
  }

  // The glorn's 480 x 240 window alone, grabbed with the printed command's display and cookie:
  // small enough to take again and again on a busy machine.
  static fs::path glorn_area(const std::string& name) {
    auto command = run_.printed_after("See the screen:");
    if (command.empty()) return {};
    std::string x = command[0].substr(0, command[0].find("import"));
    fs::path shot = fs::path(ORVANE_SCREENSHOT_DIR) / name;
    std::error_code ec;
    fs::remove(shot, ec);
    sh(x + "import -window root -crop 480x240+720+0 +repage '" + shot.string() + "' 2>&1");
    return fs::exists(shot) ? shot : fs::path();
  }

  static std::string pixel(const fs::path& shot, int x, int y) {
    return sh("convert '" + shot.string() + "' -crop 1x1+" + std::to_string(x) + "+" +
              std::to_string(y) +
              " +repage -depth 8 txt:- | sed -n 's/.*#\\([0-9A-F]\\{6\\}\\).*/\\1/p'");
  }

  // The share of near-white pixels in the band where the glorn shows a moment's text, in a
  // picture of the glorn's area.
  static double white_share(const fs::path& shot) {
    std::string out = sh("convert '" + shot.string() +
                         "' -crop 480x60+0+0 +repage -colorspace gray -threshold 80% "
                         "-format '%[fx:mean]' info:");
    return out.empty() ? -1 : std::atof(out.c_str());
  }

  static inline fs::path tmp_;
  static inline ScriptRun run_;
  static inline bool started_ = false;
};

TEST_F(StartScript, PrintsWhereTheFilesAreAndStartsNoBlackBox) {
  ASSERT_TRUE(running());
  std::string out = run_.output();
  EXPECT_NE(run_.display(), "") << out;
  EXPECT_NE(out.find("Data folder: " + hooks().parent_path().string()), std::string::npos) << out;
  EXPECT_NE(out.find(hooks().string() + " holds the endpoint's port and token"), std::string::npos)
      << out;
  EXPECT_NE(out.find(std::string(ORVANE_BIN_DIR) + "/glorn \"hello from a script\""),
            std::string::npos)
      << out;
  // The compositor ran before the glorn's window was made.
  EXPECT_EQ(out.find("no compositing manager"), std::string::npos) << out;
  EXPECT_EQ(out.find("dbus-launch"), std::string::npos) << out;
}

TEST_F(StartScript, PrintedCurlCommandShowsAMomentOnTheTransparentGlorn) {
  ASSERT_TRUE(running());
  fs::path before;
  ASSERT_TRUE(eventually(
      [&] {
        before = glorn_area("start-script-hidden.png");
        return !before.empty() && white_share(before) < 0.001;
      },
      30s))
      << "the glorn should be hidden: see " << before;

  auto curl = run_.printed_after("or with curl:");
  ASSERT_EQ(curl.size(), 3u) << run_.output();
  std::string reply = sh(joined(curl) + " 2>&1");
  EXPECT_NE(reply.find("HTTP/1.1 202"), std::string::npos) << reply;

  fs::path area;
  bool shown = eventually(
      [&] {
        area = glorn_area("start-script-moment-glorn.png");
        return !area.empty() && white_share(area) > 0.003;
      },
      10s);
  EXPECT_TRUE(shown) << "no moment's text on the glorn: see " << area;
  // The whole screen as the printed command takes it, kept for a look (the moment lasts 10 s).
  EXPECT_FALSE(screenshot("start-script-moment.png").empty());
  // Away from its drawn shape, the glorn's window shows the screen below (a window without a
  // compositor draws black there); the moment's shape itself is black.
  EXPECT_NE(pixel(area, 10, 200), "000000\n") << "see " << area;
  EXPECT_EQ(pixel(area, 10, 200), pixel(area, 470, 230)) << "see " << area;
  EXPECT_EQ(pixel(area, 240, 2), "000000\n") << "the moment's shape: see " << area;
}

TEST_F(StartScript, PrintedCommandOpensTheSettingsWindow) {
  ASSERT_TRUE(running());
  auto open = run_.printed_after("Open the settings window");
  ASSERT_EQ(open.size(), 1u) << run_.output();
  // A moment (10 s) sent before must be over, or the first click lands on it.
  fs::path before;
  ASSERT_TRUE(eventually(
      [&] {
        before = glorn_area("start-script-before-settings.png");
        return !before.empty() && white_share(before) < 0.001;
      },
      30s))
      << "the glorn should be hidden: see " << before;
  // The printed line's steps, each run once the glorn shows what the one before did: its
  // sleeps are for a person on an idle machine, not for this busy one.
  std::string x = open[0].substr(0, open[0].find("xdotool"));
  std::vector<std::string> steps;
  std::string rest = open[0].substr(x.size() + std::string("xdotool ").size());
  for (std::smatch m; std::regex_search(rest, m, std::regex(" sleep [0-9]+ "));
       rest = m.suffix().str())
    steps.push_back(m.prefix().str());
  steps.push_back(rest);
  ASSERT_EQ(steps.size(), 3u) << open[0];
  // What each step leaves on the glorn's area: the peek drawn, the expanded glorn drawn.
  std::vector<std::pair<int, int>> black_at{{240, 20}, {30, 120}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i]);
    sh(x + "xdotool " + steps[i] + " 2>&1");
    if (i >= black_at.size()) break;
    fs::path area;
    EXPECT_TRUE(eventually(
        [&] {
          area = glorn_area("start-script-settings-step.png");
          return pixel(area, black_at[i].first, black_at[i].second) == "000000\n";
        },
        20s))
        << "see " << area;
  }
  EXPECT_TRUE(eventually(
      [&] { return sh(x + "xdotool search --name '^Orvane Settings$' 2>/dev/null") != ""; }, 30s))
      << run_.output();
}

TEST_F(StartScript, CtrlCStopsTheProgramAndAllItStarted) {
  ASSERT_TRUE(running());
  auto program = run_.program_pid();
  ASSERT_TRUE(program) << run_.output();
  // The screen's one socket, an abstract one (script/lib/xvfb.sh). Once the screen has ended,
  // another X server may take the same display number at once, so what must be gone is this
  // very socket.
  const std::vector<std::string> screen = x_listeners(run_.display());
  ASSERT_EQ(screen.size(), 1u) << run_.display() << " in /proc/net/unix";
  const auto same_socket = [&] {
    const std::vector<std::string> now = x_listeners(run_.display());
    return std::find(now.begin(), now.end(), screen[0]) != now.end();
  };
  ASSERT_FALSE(marked_processes().empty());

  kill(-run_.pid, SIGINT);
  EXPECT_EQ(wait_for_exit(run_.pid, 20s), 130) << run_.output();
  run_.pid = -1;
  EXPECT_FALSE(alive(*program));
  EXPECT_TRUE(eventually([] { return marked_processes().empty(); }, 5s))
      << "left running:" << left_over();
  EXPECT_FALSE(same_socket()) << "the virtual screen still runs";
  EXPECT_TRUE(fs::is_empty(tmp_ / "tmp")) << "the script's folder is left";
}

// However else the script ends, it stops what it started and ends with the program's status:
// its terminal closed (SIGHUP to the whole group), or the program ended by itself.
TEST_F(StartScript, EveryOtherEndTakesTheVirtualScreenWithIt) {
  struct Case {
    const char* name;
    bool to_program;
    int signal;
  };
  end_run();
  for (Case c : {Case{"terminal closed", false, SIGHUP}, Case{"program ended", true, SIGTERM}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(marked_processes().empty()) << "left running:" << left_over();
    fs::remove(hooks());
    ScriptRun again =
        ScriptRun::start(fs::path(ORVANE_E2E_DIR) / "start-script-again.log", ORVANE_BIN_DIR);
    Ended ended{again.pid};
    FailureReport::install(fs::path(ORVANE_E2E_DIR) / "failures").errors_in(again.log);
    ASSERT_TRUE(again.wait_until_running(hooks())) << again.output();
    auto program = again.program_pid();
    ASSERT_TRUE(program) << again.output();
    // Once the page is up, the web process has asked the bus for what it wants.
    ASSERT_TRUE(eventually(
        [&] {
          return slurp(hooks().parent_path() / "state.json").find("last_hello") !=
                 std::string::npos;
        },
        30s));
    kill(c.to_program ? *program : -again.pid, c.signal);
    EXPECT_EQ(wait_for_exit(again.pid, 20s), 128 + c.signal) << again.output();
    EXPECT_TRUE(eventually([] { return marked_processes().empty(); }, 5s))
        << "left running:" << left_over();
    EXPECT_TRUE(fs::is_empty(tmp_ / "tmp")) << "the script's folder is left";
    fs::remove(hooks().parent_path() / "state.json");
  }
}

TEST_F(StartScript, AProgramThatWasNotBuiltIsAnError) {
  ScriptRun none =
      ScriptRun::start(fs::path(ORVANE_E2E_DIR) / "start-script-none.log", tmp_ / "nothing");
  Ended ended{none.pid};
  EXPECT_EQ(wait_for_exit(none.pid, 10s), 1);
  EXPECT_NE(none.output().find("there is no"), std::string::npos) << none.output();
}

}  // namespace
