/*
 * Exercises the Linux behaviour of the orvane::win host functions: the user path and the
 * start-with-Windows value kept in a value store file under XDG_CONFIG_HOME, credential reads,
 * folder lookups, random tokens and dates, which descriptors shell_open passes on, XSETTINGS
 * parsing, monitor scale against a live X server, per-thread X connections, and downloads reported
 * over a channel. Each StandIns case runs in a configuration home of its own, so no stored value
 * carries over from one case to the next. Cases that need X skip when DISPLAY is unset.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "linux/value_store.hpp"
#include "linux/window_scale.hpp"
#include "orvane/win/credential.hpp"
#include "orvane/win/downloads.hpp"
#include "orvane/win/monitors.hpp"
#include "orvane/win/paths.hpp"
#include "orvane/win/registry.hpp"
#include "orvane/win/shell.hpp"
#include "orvane/win/system.hpp"

namespace orvane::win {
namespace {

namespace fs = std::filesystem;

// Every case gets a fresh configuration home, so the value store starts empty.
class StandIns : public ::testing::Test {
 protected:
  // The process id and the test name keep concurrent runs and separate cases out of each other's
  // folders.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("orvane-win-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier interrupted run left under the same name.
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  // Removes the case's folder together with the value store file inside it.
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// A value that is missing reads as an empty string, a value that was written reads back exactly,
// and the store file appears under app.orvane in the configuration home.
TEST_F(StandIns, UserPathMissingRoundTripAndDamaged) {
  EXPECT_EQ(read_user_path(), "");
  write_user_path("%LOCALAPPDATA%\\Tools;C:\\bin");
  EXPECT_EQ(read_user_path(), "%LOCALAPPDATA%\\Tools;C:\\bin");
  EXPECT_TRUE(fs::exists(root_ / "app.orvane" / "host-values.txt"));
  // A stored value that does not decode must read as none, never as an empty path.
  value_store_put_raw(user_path_key, "not hex");
  EXPECT_EQ(read_user_path(), std::nullopt);
}

// Turning the setting off when nothing is stored does nothing. Turning it on twice still leaves a
// single entry, which holds run_value_text of this process's own executable path. Turning it off
// again removes that entry.
TEST_F(StandIns, StartWithWindowsKeepsOneQuotedValue) {
  set_start_with_windows(false);  // nothing there: nothing happens
  EXPECT_EQ(value_store_get(run_value_key).state, StoredValue::missing);
  set_start_with_windows(true);
  set_start_with_windows(true);
  StoredValue v = value_store_get(run_value_key);
  ASSERT_EQ(v.state, StoredValue::present);
  EXPECT_EQ(v.bytes, run_value_text(fs::read_symlink("/proc/self/exe").string()));
  std::ifstream file(root_ / "app.orvane" / "host-values.txt");
  std::string all((std::istreambuf_iterator<char>(file)), {});
  // One newline means the file holds exactly one stored entry.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
  set_start_with_windows(false);
  EXPECT_EQ(value_store_get(run_value_key).state, StoredValue::missing);
}

// A missing credential reads as none, valid UTF-8 comes back byte for byte (embedded NULs
// included), and bytes that are not valid UTF-8 read as none.
TEST_F(StandIns, CredentialMissingValidAndNotUtf8) {
  EXPECT_EQ(credential_read("install-id"), std::nullopt);
  value_store_put("Credential\\Orvane/install-id", "id-\xc3\xa9");
  EXPECT_EQ(credential_read("install-id"), "id-\xc3\xa9");
  value_store_put("Credential\\Orvane/install-id", std::string_view("i\0d\0", 4));
  EXPECT_EQ(credential_read("install-id"), std::string("i\0d\0", 4));
  value_store_put("Credential\\Orvane/install-id", "\xff\xfei\x00");
  EXPECT_EQ(credential_read("install-id"), std::nullopt);
}

// The app data folder sits under the configuration home. An empty USERPROFILE falls back to HOME,
// while a set one is used as given.
TEST_F(StandIns, FoldersFromTheEnvironment) {
  EXPECT_EQ(app_data_dir(), root_ / "app.orvane");
  ::setenv("USERPROFILE", "", 1);
  EXPECT_EQ(user_profile_dir(), fs::path(std::getenv("HOME")));
  ::setenv("USERPROFILE", "/profiles/me", 1);
  EXPECT_EQ(user_profile_dir(), fs::path("/profiles/me"));
  ::unsetenv("USERPROFILE");
  // user-dirs.dirs is read from the configuration home, and its $HOME is expanded.
  std::ofstream(root_ / "user-dirs.dirs") << "# xdg\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(downloads_dir(), fs::path(std::getenv("HOME")) / "Fetched");
}

// Each token is 64 lowercase hex characters, and two calls in a row differ. The date has the form
// YYYY-MM-DD.
TEST(System, TokenAndDateFormats) {
  std::regex hex("[0-9a-f]{64}");
  auto a = random_hex_token();
  auto b = random_hex_token();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, hex)) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::regex_match(local_date_text(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
}

// The opener started for the shell's open gets our standard streams and nothing else, even what
// a library left open without close-on-exec (here a file of the test's own).
TEST_F(StandIns, ShellOpenHandsTheOpenerNothingElse) {
  // seen receives the opener's list of open files, and given is the file the test holds open
  // without close-on-exec.
  const fs::path bin = root_ / "bin", seen = root_ / "seen", given = root_ / "given";
  fs::create_directories(bin);
  std::ofstream(given) << "given";
  {
    std::ofstream opener(bin / "xdg-open");
    // The opener lists its descriptors into a .part file and then renames it, so the polling below
    // never reads a half-written list.
    opener << "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > '" << seen.string()
           << ".part'\nmv '" << seen.string() << ".part' '" << seen.string() << "'\n";
  }
  // Makes the script executable.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  // Without O_CLOEXEC, only shell_open's own handling of descriptors can keep this one from
  // reaching the child.
  const int fd = ::open(given.c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GE(fd, 0);
  shell_open("the target");
  ::close(fd);
  ::setenv("PATH", path.c_str(), 1);
  // The opener runs on its own, so the test waits up to 10 s for its list to appear.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(seen) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(seen);
  std::string line, all;
  while (std::getline(in, line)) all += line + "\n";
  EXPECT_NE(all, "") << "the opener did not run";
  // The given file's path must be absent from the opener's descriptors.
  EXPECT_EQ(all.find(given.string()), std::string::npos) << all;
}

// An XSETTINGS property as a settings manager publishes it, in the given byte order.
std::vector<unsigned char> xsettings(bool msb_first, std::int32_t window_scale) {
  // The header is the byte-order flag followed by three padding bytes.
  std::vector<unsigned char> out{static_cast<unsigned char>(msb_first), 0, 0, 0};
  auto number = [&](std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) {
      // For width 2 with msb_first, i = 0 takes the bits at shift 8 and i = 1 takes the bits at
      // shift 0.
      int shift = 8 * (msb_first ? width - 1 - i : i);
      out.push_back(static_cast<unsigned char>(v >> shift));
    }
  };
  // Each record starts with a type byte, a padding byte and a 2-byte name length, then the name
  // padded to a multiple of 4 bytes, then a 4-byte serial.
  auto name = [&](std::string_view text, unsigned char type) {
    out.push_back(type);
    out.push_back(0);
    number(std::uint32_t(text.size()), 2);
    out.insert(out.end(), text.begin(), text.end());
    while (out.size() % 4) out.push_back(0);
    number(7, 4);  // last change serial
  };
  // The global serial, followed by the number of settings that follow: 4.
  number(1, 4);  // serial
  number(4, 4);  // settings
  // Type 1 is a string: a 4-byte length of 7, then the text, then one padding byte to reach 8.
  name("Net/ThemeName", 1);
  number(7, 4);
  for (char c : std::string_view("Adwaita")) out.push_back(static_cast<unsigned char>(c));
  out.push_back(0);
  // Type 2 is a colour: two 4-byte words.
  name("Gtk/CursorColor", 2);
  number(0xffff, 4);
  number(0xffff, 4);
  // Type 0 is an integer, written as 32 bits, so -1 goes in as 0xffffffff.
  name("Gdk/WindowScalingFactor", 0);
  number(static_cast<std::uint32_t>(window_scale), 4);
  name("Xft/DPI", 0);
  number(96 * 1024, 4);
  return out;
}

// The same property is parsed in both byte orders. Integers are found, while a string setting and
// a missing name give none.
TEST(Monitors, XSettingsIntegers) {
  for (bool msb : {false, true}) {
    std::vector<unsigned char> data = xsettings(msb, 2);
    EXPECT_EQ(xsettings_int(data, "Gdk/WindowScalingFactor"), 2) << msb;
    EXPECT_EQ(xsettings_int(data, "Xft/DPI"), 96 * 1024) << msb;
    EXPECT_EQ(xsettings_int(data, "Net/ThemeName"), std::nullopt) << "a string";
    EXPECT_EQ(xsettings_int(data, "Gdk/Missing"), std::nullopt);
    // Cut anywhere inside the scaling factor's record: no answer, and no read past the end.
    for (std::size_t cut = data.size() - 56; cut < data.size() - 20; ++cut) {
      std::vector<unsigned char> short_data(data.begin(), data.begin() + long(cut));
      EXPECT_EQ(xsettings_int(short_data, "Gdk/WindowScalingFactor"), std::nullopt) << cut;
    }
  }
  // Empty data gives none, and so does a first byte of 7, which is neither of the byte-order
  // values that xsettings writes.
  EXPECT_EQ(xsettings_int({}, "Gdk/WindowScalingFactor"), std::nullopt);
  EXPECT_EQ(xsettings_int({7, 0, 0, 0}, "Gdk/WindowScalingFactor"), std::nullopt);
}

// Holds the XSETTINGS selection of screen 0 with the given scaling factor while it lives.
class SettingsManager {
 public:
  // Keeps retrying the connection for up to 10 s. If it never connects, holds() reports false.
  explicit SettingsManager(std::int32_t window_scale) {
    // A busy X server refuses a connection now and then.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(display_ = XOpenDisplay(nullptr)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!display_) return;
    // A 1x1 window carries the settings property, written least-significant byte first.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    Atom settings = XInternAtom(display_, "_XSETTINGS_SETTINGS", False);
    std::vector<unsigned char> data = xsettings(false, window_scale);
    XChangeProperty(display_, window_, settings, settings, 8, PropModeReplace, data.data(),
                    int(data.size()));
    // Owning _XSETTINGS_S0 makes this window the settings manager for screen 0. XSync makes sure
    // the server has both the property and the owner before list_monitors asks.
    XSetSelectionOwner(display_, XInternAtom(display_, "_XSETTINGS_S0", False), window_,
                       CurrentTime);
    XSync(display_, False);
  }
  ~SettingsManager() {
    if (display_) XCloseDisplay(display_);  // gives up the selection
  }
  bool holds() const { return display_ != nullptr; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// GDK_SCALE overrides the manager's factor (3 over 2). A GDK_SCALE of 0 gives 1. Without GDK_SCALE
// the manager's factor is used (2). With neither, or with a manager factor of -1, the scale is 1.
TEST(Monitors, OnePrimaryAtTheScaleGtkUses) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const char* saved = std::getenv("GDK_SCALE");
  // The caller's GDK_SCALE is saved here and put back after the loop.
  std::optional<std::string> kept = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* gdk_scale;
    std::int32_t manager_scale;  // 0: no settings manager
    double scale;
  };
  for (Case c : {Case{nullptr, 0, 1.0}, Case{"2", 0, 2.0}, Case{"0", 0, 1.0}, Case{"3", 2, 3.0},
                 Case{nullptr, 2, 2.0}, Case{nullptr, -1, 1.0}}) {
    if (c.gdk_scale) {
      ::setenv("GDK_SCALE", c.gdk_scale, 1);
    } else {
      ::unsetenv("GDK_SCALE");
    }
    // Being scoped to the loop body, the manager is destroyed after each case, which gives up the
    // selection before the next case runs.
    std::optional<SettingsManager> manager;
    if (c.manager_scale) {
      manager.emplace(c.manager_scale);
      ASSERT_TRUE(manager->holds()) << "no connection to the X server";
    }
    std::vector<MonitorInfo> list = list_monitors();
    ASSERT_FALSE(list.empty());
    EXPECT_TRUE(list.front().primary);
    EXPECT_GT(list.front().right, list.front().left);
    for (const MonitorInfo& m : list) {
      EXPECT_EQ(m.scale, c.scale) << (c.gdk_scale ? c.gdk_scale : "-") << " " << c.manager_scale;
    }
    // With no name given, monitor_by_name returns the first (primary) monitor's rectangle at that
    // scale.
    EXPECT_EQ(monitor_by_name(std::nullopt),
              (MonitorRect{list[0].left, list[0].top, list[0].right, list[0].bottom, c.scale}));
  }
  if (kept) {
    ::setenv("GDK_SCALE", kept->c_str(), 1);
  } else {
    ::unsetenv("GDK_SCALE");
  }
}

// The sockets this process holds open, as the kernel names them ("socket:[inode]").
std::set<std::string> open_sockets() {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // The error_code overload keeps a descriptor that closes during the scan, such as the
    // directory's own, from throwing.
    std::error_code ec;
    std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind("socket:", 0) == 0) out.insert(target);
  }
  return out;
}

// A thread's first list_monitors opens exactly one new socket, the next 20 monitor_by_name calls
// reuse it, and once the thread has been joined no new socket remains.
TEST(Monitors, EachThreadKeepsOneConnection) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  const std::set<std::string> before = open_sockets();
  const auto new_sockets = [&] {
    std::set<std::string> now = open_sockets();
    std::set<std::string> out;
    for (const auto& s : now)
      if (!before.count(s)) out.insert(s);
    return out;
  };
  std::set<std::string> kept;
  std::thread([&] {
    ASSERT_FALSE(list_monitors().empty());
    kept = new_sockets();
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(monitor_by_name(std::nullopt).has_value());
      EXPECT_EQ(new_sockets(), kept) << "call " << i;
    }
  }).join();
  EXPECT_EQ(kept.size(), 1u) << "one connection while the thread lives";
  EXPECT_TRUE(new_sockets().empty()) << "the connection ends with its thread";
}

TEST_F(StandIns, DownloadsReportsSettledFilesOnce) {
  fs::path folder = root_ / "Downloads";
  fs::create_directories(folder);
  auto channel = make_channel<DownloadDone>();
  // The watcher gets its own copy of the sender. Emptying the test's copy below means
  // disconnection can only come from the watcher ending.
  std::thread(downloads_watch, channel.sender, folder).detach();
  channel.sender = Sender<DownloadDone>();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the watch is in place

  // The partial download settles by being renamed to report.pdf. The empty file and the .TMP file
  // never get reported.
  std::ofstream(folder / "report.pdf.crdownload") << "0123456789";
  std::ofstream(folder / "empty.txt");
  std::ofstream(folder / "Setup.TMP") << "x";
  fs::rename(folder / "report.pdf.crdownload", folder / "report.pdf");

  auto first = channel.receiver.recv_for(std::chrono::seconds(3));
  ASSERT_TRUE(first);
  // The report names the settled file and gives its size of 10 bytes.
  EXPECT_EQ(*first, (DownloadDone{(folder / "report.pdf").string(), 10}));
  // No second report arrives for the same file, nor for the ignored files.
  EXPECT_EQ(channel.receiver.recv_for(std::chrono::milliseconds(900)), std::nullopt);

  // Deleting the folder ends the watcher, and with it every sender.
  fs::remove_all(folder);
  // Starting the status at value shows that recv_for itself set disconnected.
  RecvStatus status = RecvStatus::value;
  channel.receiver.recv_for(std::chrono::seconds(3), &status);
  EXPECT_EQ(status, RecvStatus::disconnected);
}

TEST_F(StandIns, DownloadsBurstIsReportedWhole) {
  // Hundreds of names at once cost queue entries, not threads: all arrive, the program lives.
  fs::path folder = root_ / "Burst";
  fs::create_directories(folder);
  auto channel = make_channel<DownloadDone>();
  std::thread(downloads_watch, channel.sender, folder).detach();
  channel.sender = Sender<DownloadDone>();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  constexpr int files = 500;
  // 500 files are created at once. Each of them must be reported, and the wait gives up after 3 s
  // with no new report.
  for (int i = 0; i < files; ++i) std::ofstream(folder / ("f" + std::to_string(i) + ".bin")) << i;
  std::set<std::string> seen;
  while (seen.size() < files) {
    auto next = channel.receiver.recv_for(std::chrono::seconds(3));
    if (!next) break;
    seen.insert(next->path);
  }
  EXPECT_EQ(seen.size(), std::size_t(files));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace orvane::win
