// The real program started over odd surroundings: a runtime folder deeper than a socket path
// may be, a runtime folder others may write to, special files in place of its own files, and a
// countdown that ran out while it was closed; and the day's first greeting as it shows on screen.
// Each case starts the program afresh under Xvfb.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::e2e;

const std::string kIdentifier = "app.orvane";

bool is_regular(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

unsigned mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Startup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path screen = fs::path(ORVANE_E2E_DIR) / "screen";
    fs::remove_all(screen);
    FailureReport::install(fs::path(ORVANE_E2E_DIR) / "failures")
        .errors_in(fs::path(ORVANE_E2E_DIR) / "run" / "stderr.txt");
    ASSERT_EQ(own_screen_.start(screen), "") << "no screen of the suite's own";
  }

  static void TearDownTestSuite() { own_screen_.stop(); }

  void SetUp() override {
    if (own_screen_.lost())
      GTEST_SKIP() << "not run: the screen was lost before (see that failure)";
    ASSERT_TRUE(own_screen_.ours());
    root_ = fs::path(ORVANE_E2E_DIR) / "run";
    fs::remove_all(root_);
    fs::create_directories(data());
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
  }

  void TearDown() override { stop(pid_); }

  fs::path data() const { return root_ / "config" / kIdentifier; }

  // A runtime folder with the given rights; `length` pads its full path to that many
  // characters.
  fs::path runtime(mode_t mode, std::size_t length = 0) {
    std::string name = "runtime";
    const std::size_t base = root_.string().size() + 1;
    if (length > base + name.size()) name.append(length - base - name.size(), 'r');
    fs::path dir = root_ / name;
    fs::create_directories(dir);
    ::chmod(dir.c_str(), mode);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    return dir;
  }

  void fifo(const std::string& name) { ASSERT_EQ(::mkfifo((data() / name).c_str(), 0600), 0); }

  // Starts the program and waits until it has written `sign` (as a regular file): by default
  // hooks.json, the last file of the data folder that start-up writes; false when it ended or
  // hung before that.
  bool starts(fs::path sign = {}) {
    if (sign.empty()) sign = data() / "hooks.json";
    pid_ = spawn({ORVANE_BIN}, root_ / "stderr.txt");
    if (pid_ <= 0) return false;
    int exited = -1;
    eventually(
        [&] {
          exited = wait_for_exit(pid_, 0ms);
          return exited != -1 || is_regular(sign);
        },
        60s);
    if (exited != -1) pid_ = -1;
    return exited == -1 && is_regular(sign);
  }

  // A second launch hands over to the running program and exits 0.
  void second_launch_hands_over() {
    pid_t second = spawn({ORVANE_BIN, "--something"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(wait_for_exit(second, 20s), 0);
    EXPECT_EQ(wait_for_exit(pid_, 0ms), -1) << "the running program ended";
  }

  std::string errors() const { return slurp(root_ / "stderr.txt"); }

  static inline OwnScreen own_screen_;
  fs::path root_;
  pid_t pid_ = -1;
};

TEST_F(Startup, DeepRuntimeFolderSpecialFilesAndASpentCountdown) {
  const fs::path run = runtime(0700, 120);
  ASSERT_GE(run.string().size(), 120u);
  fifo("settings.json");
  fifo("hooks.json");
  std::ofstream(data() / "state.json")
      << R"({"timer":{"run":{"Until":{"ends_at_ms":1000}},"total_ms":60000,"pomodoro":null}})";

  // hooks.json cannot be written, so the sign of a finished start is the tray icon, which
  // start-up writes after it.
  ASSERT_TRUE(starts(run / (kIdentifier + "-tray") / "tray-orvane.png")) << errors();
  EXPECT_TRUE(fs::exists(run / (kIdentifier + ".lock")));
  second_launch_hands_over();

  // The FIFO counted as no settings (nothing changed, so it stays); the one in hooks.json's
  // place was neither waited on nor replaced.
  EXPECT_EQ(fs::symlink_status(data() / "settings.json").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::symlink_status(data() / "hooks.json").type(), fs::file_type::fifo);
  // The countdown ended at the restore and its end was stored.
  EXPECT_TRUE(eventually(
      [&] {
        std::string s = slurp(data() / "state.json");
        return s.find("\"timer\":null") != std::string::npos;
      },
      10s))
      << slurp(data() / "state.json");
  stop(pid_);

  // The next start finds nothing to restore; a FIFO as state.json is no stored timer.
  fs::remove(data() / "hooks.json");
  fs::remove(data() / "state.json");
  fifo("state.json");
  ASSERT_TRUE(starts()) << errors();
}

TEST_F(Startup, ASharedRuntimeFolderGetsAPrivateFolderInside) {
  const fs::path run = runtime(0777);
  ASSERT_TRUE(starts()) << errors();
  const fs::path own = run / (kIdentifier + "-" + std::to_string(::getuid()));
  EXPECT_EQ(mode_of(own), 0700u);
  EXPECT_TRUE(fs::exists(own / (kIdentifier + ".lock")));
  EXPECT_FALSE(fs::exists(run / (kIdentifier + ".lock"))) << "nothing lands in the shared folder";
  second_launch_hands_over();
}

TEST_F(Startup, ARuntimeFolderThatCannotBeMadePrivateStopsWithTheReason) {
  const fs::path run = runtime(0777);
  const fs::path own = run / (kIdentifier + "-" + std::to_string(::getuid()));
  fs::create_directories(own);
  ::chmod(own.c_str(), 0777);
  pid_ = spawn({ORVANE_BIN}, root_ / "stderr.txt");
  ASSERT_GT(pid_, 0);
  EXPECT_EQ(wait_for_exit(pid_, 30s), 1);
  pid_ = -1;
  EXPECT_NE(errors().find("error while building Orvane: the single-instance folder is not "
                          "private to this user: " +
                          own.string()),
            std::string::npos)
      << errors();
}

// The day's first greeting as a user sees it, with the pointer away (the pointer watcher then
// reports PointerLeft every 300 ms): its whole pill stays on screen for at least 1000 ms of its
// 1400, with the sounds on (the first cue on a fresh machine builds the audio, GStreamer's registry
// included) and off. The pill counts as whole from half of its dark pixels on.
TEST_F(Startup, TheDaysFirstGreetingStaysOnScreenWithThePointerAway) {
  struct Case {
    const char* name;
    const char* settings;
  } cases[] = {
      {"sounds on", "{}"},
      {"sounds off", R"({"sounds":false})"},
  };
  runtime(0700);
  sh("xdotool mousemove 960 900");
  // With a compositor the glorn's transparent pixels show the grey root below; the screen is black
  // only where no window was ever drawn.
  struct Compositor {
    pid_t pid = spawn({"xcompmgr"});
    ~Compositor() { stop(pid); }
  } compositor;
  ASSERT_GT(compositor.pid, 0);
  ScreenReader screen;
  ASSERT_TRUE(screen.ok());
  // The peek hangs from the top centre of this 320 x 60 area: 176 x 34 px of black shape, about
  // 5400 dark pixels once its texts are drawn. More than half of the area dark is a window that
  // is not drawn yet.
  constexpr long kWholePeek = 2700;
  using Clock = std::chrono::steady_clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    fs::create_directories(data());
    std::ofstream(data() / "settings.json") << c.settings;
    // The samples whose dark count moved, for the failure's message: when the shape grew and went.
    std::string trace;
    long traced = -1000;
    const auto start = Clock::now();
    const auto whole = [&] {
      const long dark = screen.dark(800, 0, 320, 60);
      const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      if (std::abs(dark - traced) >= 100 && trace.size() < 20000) {
        trace += std::to_string(at.count()) + ":" + std::to_string(dark) + " ";
        traced = dark;
      }
      return dark >= kWholePeek && dark < 320 * 60 / 2;
    };
    // Read every few milliseconds: a read costs about as much.
    const auto watch = [](const std::function<bool()>& until, std::chrono::milliseconds limit) {
      const auto end = Clock::now() + limit;
      while (!until()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
      }
      return true;
    };

    ASSERT_TRUE(starts()) << errors();
    ASSERT_TRUE(watch(whole, 60s)) << "the greeting's whole pill never showed: " << trace;
    const auto since = Clock::now();
    auto last_seen = since;
    while (Clock::now() - since < 10s) {
      if (whole()) {
        last_seen = Clock::now();
      } else if (Clock::now() - last_seen > 200ms) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(last_seen - since);
    EXPECT_GE(shown.count(), 1000) << "the greeting's whole pill was on screen for "
                                   << shown.count() << " ms; ms:dark pixels " << trace;
    EXPECT_LT(shown.count(), 5000) << "the greeting never ended";
    stop(pid_);
    pid_ = -1;
  }
}

}  // namespace
