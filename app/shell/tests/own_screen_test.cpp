// The end-to-end suites' own screen tells itself from any other X server that answers on its
// display number once it has ended: what a client then reaches (another server's socket) must
// never pass for the suite's screen.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::e2e;

// Another server on the display number, reachable with the screen's own cookie (so the client
// gets in and sees a root window), as a server that took the number over would be.
struct Impostor {
  pid_t pid = -1;
  ~Impostor() { stop(pid); }
  bool start(const std::string& display) {
    // No lock file: the number's lock lies in the shared /tmp, where the ended screen's stale
    // lock may by now belong to another suite's server that took the number over in a network
    // of its own (a second test run beside this one). Only the abstract socket, in this test's
    // own network, is what a client here reaches.
    pid = spawn({"Xvfb", display, "-nolock", "-nolisten", "tcp", "-nolisten", "unix", "-noreset",
                 "-auth", std::getenv("XAUTHORITY")});
    return pid > 0 && eventually([&] { return !x_listeners(display).empty(); }, 30s);
  }
};

TEST(OwnScreen, TellsItselfFromWhateverElseAnswersOnItsNumber) {
  // The impostors' sockets stay in the test's own network.
  const std::string network = own_network();
  if (!network.empty()) GTEST_SKIP() << "no network of the test's own: " << network;
  struct Case {
    const char* name;
    bool end_server;
    bool impostor;
    const char* found;  // in the reason given; empty: the screen is its own
  };
  const Case cases[] = {
      {"its own server answers", false, false, ""},
      // Whatever may answer through another server's socket file of that number.
      {"its server ended", true, false, "Its server has ended"},
      {"another server answers", true, true,
       "its root window carries no mark of this screen. Its server has ended"},
  };
  const fs::path dir = fs::path(ORVANE_E2E_DIR);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    OwnScreen screen;
    ASSERT_EQ(screen.start(dir), "");
    EXPECT_EQ(screen.display(), std::getenv("DISPLAY"));
    Impostor impostor;
    if (c.end_server) {
      kill(screen.pid(), SIGKILL);
      ASSERT_TRUE(eventually([&] { return x_listeners(screen.display()).empty(); }, 10s));
    }
    if (c.impostor) {
      ASSERT_TRUE(impostor.start(screen.display()));
    }
    const ::testing::AssertionResult ours = screen.ours();
    if (*c.found == '\0') {
      EXPECT_TRUE(ours);
      EXPECT_FALSE(screen.lost());
    } else {
      EXPECT_FALSE(ours);
      EXPECT_NE(std::string(ours.message()).find(c.found), std::string::npos) << ours.message();
      // Once lost it stays lost: nothing seen on the display counts any more.
      EXPECT_TRUE(screen.lost());
      EXPECT_FALSE(screen.ours());
    }
  }
}

}  // namespace
