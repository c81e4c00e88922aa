// The update road end to end under Xvfb: the program's update test variant (its updater trusts a
// local test CA and a key pair made in the build tree) against a local HTTPS server offering a
// newer signed version. With automatic updates off the first cycle only reports: the glorn shows
// the moment, the settings window's update group offers "Restart to update", and that button
// runs the signed installer in passive mode, which ends the program. With them on, a later
// cycle's download waits for the tray's "Quit".

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvane::e2e;

// How far the pixels of an area of a window differ from each other (0: one plain colour).
double spread(const std::string& window, const std::string& area) {
  std::string out = sh("import -window " + window + " -crop " + area +
                       " +repage png:- 2>/dev/null | convert png:- -colorspace gray -format "
                       "'%[fx:standard_deviation]' info: 2>/dev/null");
  return out.empty() ? 0 : std::atof(out.c_str());
}

// The requests the server logged, oldest first.
std::vector<nlohmann::json> requests(const fs::path& log) {
  std::vector<nlohmann::json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object()) out.push_back(std::move(j));
  }
  return out;
}

class UpdateRoad : public ::testing::Test {
 protected:
  // The server's port is built into the variant's configuration (one per build tree, which
  // another program may still hold); in a network of the test's own it is free.
  static void SetUpTestSuite() {
    network_ = own_network();
    if (!network_.empty())
      std::printf("update test on the machine's own network (%s)\n", network_.c_str());
    const fs::path screen = fs::path(ORVANE_E2E_DIR) / "screen";
    fs::remove_all(screen);
    FailureReport::install(fs::path(ORVANE_E2E_DIR) / "failures")
        .errors_in(fs::path(ORVANE_E2E_DIR) / "run" / "orvane.log");
    ASSERT_EQ(own_screen_.start(screen), "") << "no screen of the suite's own";
  }

  static void TearDownTestSuite() { own_screen_.stop(); }

  void SetUp() override {
    if (own_screen_.lost())
      GTEST_SKIP() << "not run: the screen was lost before (see that failure)";
    ASSERT_TRUE(own_screen_.ours());
    // The failure report's pictures live beside the run's folder, which the next run empties.
    root_ = fs::path(ORVANE_E2E_DIR) / "run";
    fs::remove_all(root_);
    fs::create_directories(data());
    fs::create_directories(root_ / "runtime");
    chmod((root_ / "runtime").c_str(), 0700);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("TMPDIR", root_.c_str(), 1);
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // Present with an empty value: the first cycle comes at once.
    setenv("ORVANE_UPDATE_SOON", "", 1);
    setenv("ORVANE_UPDATE_MARKER", (root_ / "installed").c_str(), 1);

    // No sounds: a first sound in a fresh home builds GStreamer's plugin registry on the glorn
    // page's thread, which on a busy machine can hold the page for longer than a moment's 3 s.
    const std::string stored_auto_update =
        auto_update_ ? std::string(R"("auto_update":)") + (*auto_update_ ? "true," : "false,") : "";
    std::ofstream(data() / "settings.json") << "{" << stored_auto_update << R"("sounds":false})";
    // Today's greeting already happened, so the only moment is the update's.
    char today[16];
    std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
    std::ofstream(data() / "state.json") << R"({"last_hello":")" << today << R"("})";

    // The "installer": records the mode it was started in.
    fs::path package = root_ / "package";
    std::ofstream(package) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$ORVANE_UPDATE_MARKER\"\n";
    fs::path sig = root_ / "package.minisig";
    std::string sign = std::string(ORVANE_MINISIGN) + " -S -s '" + ORVANE_UPDATE_BUILD +
                       "/release.key' -t 'orvane " + offered_ + "' -x '" + sig.string() + "' -m '" +
                       package.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0);

    std::string base = "https://127.0.0.1:" + std::to_string(ORVANE_UPDATE_PORT);
    nlohmann::json manifest = {
        {"version", offered_},
        {"notes", "e2e"},
        {"pub_date", "2026-01-01T00:00:00Z"},
        {"url", base + "/package"},
        {"signature", orvane::fw::updater::test_support::base64(slurp(sig))}};
    nlohmann::json routes = {
        {"/v1/update/linux-x86_64/0.3.0",
         {{"headers", {{"Content-Type", "application/json"}}}, {"body", manifest.dump()}}},
        {"/package", {{"body_file", package.string()}}}};
    std::ofstream(root_ / "routes.json") << routes.dump();

    log_ = root_ / "requests.log";
    std::string build = ORVANE_UPDATE_BUILD;
    server_ = spawn({"python3", ORVANE_UPDATE_SERVER, "--cert", build + "/server.pem", "--key",
                     build + "/server.key", "--routes", (root_ / "routes.json").string(), "--log",
                     log_.string(), "--port-file", (root_ / "port").string(), "--port",
                     std::to_string(ORVANE_UPDATE_PORT), "--lifetime", "280"});
    // Python starts slowly on a busy machine; a server that ended could not take its port.
    ASSERT_TRUE(eventually(
        [&] {
          if (wait_for_exit(server_, 0ms) == -1) return fs::exists(root_ / "port");
          server_ = -1;  // reaped
          return true;
        },
        30s));
    ASSERT_TRUE(server_ > 0 && fs::exists(root_ / "port"))
        << "the update server did not start (port " << ORVANE_UPDATE_PORT
        << (network_.empty() ? "" : " taken? " + network_) << ")";
  }

  void TearDown() override {
    stop(program_);
    stop(server_);
  }

  fs::path data() const { return root_ / "config" / "app.orvane"; }

  // The share of lit pixels in the glorn's 480 x 240 area at the top centre: without a
  // compositor only what the view draws in colour (texts, icons) counts. Read straight from the
  // X server, every 50 ms: a moment shows for 3 s, and a grab through ImageMagick can take most
  // of a second on a busy machine.
  double lit_share() const { return double(screen_.lit(720, 0, 480, 240)) / (480 * 240); }

  // Until the glorn shows at least `min_lit` lit pixels in the area (x, y, w, h) and neither
  // that area nor the whole glorn has changed for 300 ms, so that a click lands on what is
  // drawn, not on a shape still on its way. The whole glorn alone is not enough: on a busy
  // machine its page can stall for that long in the middle of a change of size.
  std::function<bool()> at_rest(long min_lit, int x = 720, int y = 0, int w = 480, int h = 240) {
    auto seen = std::make_shared<std::vector<std::pair<long, long>>>();
    return [=, this] {
      seen->emplace_back(screen_.lit(x, y, w, h), screen_.lit(720, 0, 480, 240));
      if (seen->size() < 6) return false;
      const auto last = seen->back();
      for (auto it = seen->end() - 6; it != seen->end(); ++it)
        if (*it != last) return false;
      return last.first >= min_lit;
    };
  }

  // Waits for what the screen should show; when it does not, the wait fails with the glorn's
  // lit share (the failure report then keeps the screen as it is, the program still running).
  ::testing::AssertionResult shows(const std::string& what, const std::function<bool()>& check,
                                   std::chrono::milliseconds limit) {
    if (eventually(check, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " (lit share " << lit_share() << ")";
  }

  // Until the pixels of a window have held still for 300 ms and differ from what `digest` held
  // at the call (0: anything); `digest` then holds theirs.
  std::function<bool()> window_rests(const std::string& window, std::uint64_t& digest) {
    const std::string geometry = sh("xdotool getwindowgeometry " + window + " 2>/dev/null");
    int x = 0, y = 0, w = 0, h = 0;
    const auto at = geometry.find("Position: ");
    const auto size = geometry.find("Geometry: ");
    if (at != std::string::npos) std::sscanf(geometry.c_str() + at, "Position: %d,%d", &x, &y);
    if (size != std::string::npos) std::sscanf(geometry.c_str() + size, "Geometry: %dx%d", &w, &h);
    const std::uint64_t before = digest;
    auto still = settled<std::uint64_t>(
        [=, this] { return w > 0 ? screen_.digest(x, y, w, h) : 0; },
        [=, &digest](const std::uint64_t& d) { return d && d != before && (digest = d); });
    return still;
  }

  static inline std::string network_;
  static inline OwnScreen own_screen_;
  // What the service offers, and the setting the program starts with (none stored: the default).
  std::string offered_ = "0.4.0";
  std::optional<bool> auto_update_ = false;
  fs::path root_;
  fs::path log_;
  pid_t server_ = -1;
  pid_t program_ = -1;
  ScreenReader screen_;
};

TEST_F(UpdateRoad, ANewerSignedVersionIsReportedOfferedAndInstalledByTheButton) {
  program_ = spawn({ORVANE_UPDATE_BIN}, root_ / "orvane.log");
  ASSERT_GT(program_, 0);

  // Automatic updates are off, so the program runs on and the glorn shows the update moment. The
  // local server answers at once, often before the glorn's page has started: the core learns of
  // the update only once the page is up (a moment whose 3 s ran from the download would show
  // briefly or not at all), and on a busy machine that can be many seconds after the download.
  // The moment then shows for its 3 s, which the reads every 50 ms see. They start with the
  // program: the server's log of the download can come later than the moment's 3 s.
  EXPECT_TRUE(shows(
      "no update moment", [&] { return lit_share() > 0.005; }, 120s));

  // The first cycle: one check carrying the bucket of a machine without install-id, then the
  // package.
  ASSERT_TRUE(eventually(
      [&] {
        auto r = requests(log_);
        return r.size() >= 2 && r[1]["path"] == "/package";
      },
      30s))
      << slurp(log_);
  auto first = requests(log_).front();
  EXPECT_EQ(first["path"], "/v1/update/linux-x86_64/0.3.0");
  EXPECT_EQ(first["headers"].value("X-Orvane-Bucket", ""), "37") << first.dump();

  EXPECT_EQ(wait_for_exit(program_, 0ms), -1) << "the program ended";
  EXPECT_FALSE(fs::exists(root_ / "installed")) << "installed although automatic updates are off";
  ASSERT_TRUE(shows(
      "the moment did not end", [&] { return lit_share() < 0.002; }, 30s));

  // Into the settings window: peek, expand, the gear. Each click waits until what it aims at has
  // come to rest on screen (the peek's reveal also ends its 200 ms press guard well before that).
  sh("xdotool mousemove 960 4");
  ASSERT_TRUE(shows("the peek did not show", at_rest(100), 30s));
  sh("xdotool click 1");
  // The expanded glorn's gear, drawn light on black in the 24 x 24 px around (1041, 26): about
  // 56 lit pixels once it has reached its place.
  ASSERT_TRUE(shows("the glorn did not expand", at_rest(40, 1029, 14, 24, 24), 30s));
  sh("xdotool mousemove 1041 26 click 1");
  std::string window;
  ASSERT_TRUE(shows(
      "no settings window",
      [&] {
        window = sh("xdotool search --onlyvisible --name '^Orvane Settings$' 2>/dev/null");
        return !window.empty();
      },
      30s))
      << " (windows of that name, shown or not: '"
      << sh("xdotool search --name '^Orvane Settings$' 2>/dev/null") << "')";
  window = window.substr(0, window.find('\n'));
  // The content area right of the navigation stays empty until the page's first answers came.
  ASSERT_TRUE(shows(
      "the settings page drew no content", [&] { return spread(window, "560x540+200+0") > 0.05; },
      30s));
  std::uint64_t drawn = 0;
  ASSERT_TRUE(shows("the settings page did not come to rest", window_rests(window, drawn), 30s));

  // The update group closes the General tab; its last control is "Restart to update" while an
  // update is ready (otherwise it is the automatic-update switch, and Return would turn that on).
  // Focusing it scrolls the ready row into view and rings it; the picture is kept for a look.
  sh("xdotool windowfocus --sync " + window + " 2>/dev/null");
  sh("xdotool key --clearmodifiers shift+Tab");
  ASSERT_TRUE(
      shows("the settings page showed no focused control", window_rests(window, drawn), 30s));
  sh("import -window " + window + " '" + (root_ / "settings.png").string() + "' 2>/dev/null");
  sh("xdotool key Return");

  // apply_update installs whatever auto_update says: the verified package runs in passive mode
  // and the program ends.
  EXPECT_TRUE(eventually([&] { return slurp(root_ / "installed") == "passive"; }, 30s))
      << "the installer did not run; settings.json: " << slurp(data() / "settings.json");
  int status = wait_for_exit(program_, 30s);
  EXPECT_EQ(status, 0);
  if (status >= 0) program_ = -1;
  sh("xdotool mousemove 960 900");
}

// The tray's menu as a tray host reaches it: over the session bus, whose host exports the
// indicator's menu (dbusmenu) from the program's own connection.
class TrayHost {
 public:
  // An abstract socket: a path below a deep build tree can pass the 108 bytes a socket's name
  // may have, and the suite's network namespace keeps the name to itself.
  TrayHost() : address_("unix:abstract=orvane-update-e2e-bus-" + std::to_string(::getpid())) {
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
    up_ = eventually(
        [&] {
          return gdbus(
                     "--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                     "--method org.freedesktop.DBus.GetId")
                     .rfind("('", 0) == 0;
        },
        10s);
  }
  bool up() const { return up_; }
  ~TrayHost() {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    stop(bus_);
  }
  const std::string& address() const { return address_; }

  // Chooses the item with that label in the menu of the program `pid`; false when the menu or
  // the item cannot be found.
  bool choose(pid_t pid, const std::string& label, std::string& trouble) {
    std::string names = gdbus(
        "--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.ListNames");
    std::string owner;
    for (std::size_t at = 0; (at = names.find("':", at)) != std::string::npos;) {
      std::string name = names.substr(at + 1, names.find('\'', at + 1) - at - 1);
      at += name.size();
      std::string id = gdbus(
          "--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
          "--method org.freedesktop.DBus.GetConnectionUnixProcessID " +
          name);
      if (id.find("uint32 " + std::to_string(pid) + ",") != std::string::npos) owner = name;
    }
    if (owner.empty()) return trouble = "the program is not on the bus: " + names, false;
    const std::string menu =
        "--dest " + owner + " --object-path /org/ayatana/NotificationItem/orvane/Menu ";
    std::string layout = gdbus(menu + "--method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'");
    std::size_t at = layout.find("'label': <'" + label + "'>");
    std::size_t open = at == std::string::npos ? at : layout.rfind("<(", at);
    if (open == std::string::npos) return trouble = "no item " + label + " in " + layout, false;
    std::string item = layout.substr(open + 2, layout.find(',', open) - open - 2);
    std::string answer =
        gdbus(menu + "--method com.canonical.dbusmenu.Event -- " + item + " clicked '<0>' 0");
    if (answer.find("()") == std::string::npos) return trouble = "Event: " + answer, false;
    return true;
  }

 private:
  std::string gdbus(const std::string& args) const {
    return sh("DBUS_SESSION_BUS_ADDRESS='" + address_ + "' gdbus call --session " + args + " 2>&1");
  }

  std::string address_;
  pid_t bus_ = -1;
  bool up_ = false;
};

// Automatic updates on, and the first cycle finds nothing: a later cycle's download waits, and
// the tray's "Quit" installs it as the program ends.
TEST_F(UpdateRoad, AnUpdateWaitingAtQuitIsInstalledAsTheProgramEnds) {
  std::ofstream(data() / "settings.json", std::ios::trunc) << R"({"sounds":false})";
  const std::string routes = slurp(root_ / "routes.json");
  std::ofstream(root_ / "routes.json", std::ios::trunc) << "{}";
  TrayHost tray;
  ASSERT_TRUE(tray.up()) << "the session bus of the test did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", tray.address().c_str(), 1);
  program_ = spawn({ORVANE_UPDATE_BIN}, root_ / "orvane.log");
  ASSERT_GT(program_, 0);
  ASSERT_TRUE(eventually([&] { return !requests(log_).empty(); }, 30s)) << "no first check";
  std::ofstream(root_ / "routes.json", std::ios::trunc) << routes;
  // The next cycle comes 60 s after the first (the variant runs with ORVANE_UPDATE_SOON).
  ASSERT_TRUE(eventually(
      [&] {
        auto r = requests(log_);
        return r.size() >= 3 && r.back()["path"] == "/package";
      },
      90s))
      << slurp(log_);
  // Not the first cycle: kept, not installed.
  EXPECT_FALSE(eventually([&] { return fs::exists(root_ / "installed"); }, 3s))
      << "installed before Quit";
  ASSERT_EQ(wait_for_exit(program_, 0ms), -1) << "the program ended";

  std::string trouble;
  ASSERT_TRUE(tray.choose(program_, "Quit", trouble)) << trouble;
  EXPECT_TRUE(eventually([&] { return slurp(root_ / "installed") == "passive"; }, 20s))
      << "the installer did not run at exit";
  int status = wait_for_exit(program_, 20s);
  EXPECT_EQ(status, 0);
  if (status >= 0) program_ = -1;
}

// The first cycle installs what it downloaded at once where automatic updates are on, as they
// are while no setting is stored: any version that differs, a lower one too. The installer runs
// in passive mode and the program ends.
struct FirstCycle {
  const char* name;
  const char* offered;
  std::optional<bool> auto_update;
};

class FirstCycleRoad : public UpdateRoad, public ::testing::WithParamInterface<FirstCycle> {
 protected:
  FirstCycleRoad() {
    offered_ = GetParam().offered;
    auto_update_ = GetParam().auto_update;
  }
};

TEST_P(FirstCycleRoad, InstallsAtOnce) {
  program_ = spawn({ORVANE_UPDATE_BIN}, root_ / "orvane.log");
  ASSERT_GT(program_, 0);
  EXPECT_TRUE(eventually([&] { return slurp(root_ / "installed") == "passive"; }, 60s))
      << "the installer did not run; the requests: " << slurp(log_);
  int status = wait_for_exit(program_, 20s);
  EXPECT_EQ(status, 0);
  if (status >= 0) program_ = -1;
  std::vector<std::string> paths;
  for (const auto& r : requests(log_)) paths.push_back(r["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"/v1/update/linux-x86_64/0.3.0", "/package"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FirstCycleRoad,
    ::testing::Values(FirstCycle{"NoSettingStored", "0.4.0", std::nullopt},
                      FirstCycle{"LowerVersionWithAutomaticUpdatesOn", "0.2.0", true}),
    [](const ::testing::TestParamInfo<FirstCycle>& info) { return std::string(info.param.name); });

}  // namespace
