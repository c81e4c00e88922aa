// The Win32 side of the backend without any web view runtime: the loop and its dispatch, the
// tray menu, the one-instance guard, and window styles and placement read back from Win32.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fw/fw.hpp"
#include "fw/instance_quit.hpp"
#include "fw/testing.hpp"
#include "host_window.hpp"
#include "instance_protocol.hpp"
#include "seams.hpp"
#include "stop_dialog.hpp"
#include "tray.hpp"
#include "util.hpp"

namespace fw = orvane::fw;
namespace w32 = orvane::fw::detail::win32;
using namespace std::chrono_literals;

namespace {

class NoAssets final : public fw::Assets {
 public:
  std::optional<fw::Bytes> get(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> script_hashes(std::string_view) const override { return {}; }
};

fw::Context make_context(const std::string& identifier) {
  fw::Context c;
  c.identity = {"Host test", "1.0.0", identifier};
  c.assets = std::make_shared<NoAssets>();
  return c;
}

// A name no other run on this machine uses at the same time.
std::string unique_identifier(const std::string& what) {
  return "test.fw.host." + what + "." + std::to_string(GetCurrentProcessId());
}

// Polls on another thread (the UI thread may be inside a modal loop) until `find` answers.
template <class F>
auto wait_for(F find, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto v = find();
    if (v || std::chrono::steady_clock::now() >= deadline) return v;
    std::this_thread::sleep_for(10ms);
  }
}

HWND find_menu_window() {
  return FindWindowW(L"#32768", nullptr);
}

// ---- dispatch

TEST(Dispatch, TasksFromFourThreadsRunInEachThreadsOrder) {
  auto app = fw::Builder().build(make_context(unique_identifier("dispatch")));
  ASSERT_TRUE(app) << app.error();
  constexpr int kThreads = 4, kTasks = 1000;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  DWORD ui = GetCurrentThreadId();
  std::atomic<int> off_thread{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        if (!app->dispatch([&, t, i] {
              if (GetCurrentThreadId() != ui) ++off_thread;
              seen[std::size_t(t)].push_back(i);
            }))
          ++refused;
      }
    });
  }
  for (auto& th : threads) th.join();
  auto all_ran = [&] {
    std::size_t n = 0;
    for (auto& s : seen) n += s.size();
    return n == std::size_t(kThreads * kTasks);
  };
  ASSERT_TRUE(fw::testing::run_until(*app, all_ran, 30s));
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(off_thread, 0);
  for (auto& s : seen) {
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(s[std::size_t(i)], i);
  }
}

TEST(Dispatch, TheDataFolderIsTheRoamingOneAndPostsEndWithTheApp) {
  auto identifier = unique_identifier("data");
  std::optional<fw::App> app;
  {
    auto built = fw::Builder().build(make_context(identifier));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(built).value());
  }
  const char* roaming = std::getenv("APPDATA");
  ASSERT_NE(roaming, nullptr);
  EXPECT_EQ(app->app_data_dir(), std::filesystem::path(roaming) / identifier);

  // Once the loop has ended, a post is refused (and its task destroyed unrun).
  app->exit(0);
  EXPECT_EQ(app->run(), 0);
  auto task = std::make_shared<int>(0);
  std::weak_ptr<int> watch = task;
  EXPECT_FALSE(app->dispatch([task] { ++*task; }));
  task.reset();
  EXPECT_TRUE(watch.expired());
}

fw::TrayOptions tray_options(std::vector<std::string>* chosen) {
  fw::TrayOptions o;
  o.id = "main";
  o.tooltip = "Host test";
  fw::Icon icon;
  icon.width = icon.height = 16;
  icon.rgba.assign(16 * 16 * 4, 0xff);
  o.icon = icon;
  o.menu = {fw::MenuItem::item("heading", "Host test 1.0", false), fw::MenuItem::make_separator(),
            fw::MenuItem::item("settings", "Settings\u2026"),
            fw::MenuItem::item("quit", "Quit & leave")};
  o.on_menu = [chosen](fw::App&, const std::string& id) { chosen->push_back(id); };
  return o;
}

// Opens the tray's menu the way the shell does for a right click on the icon.
void open_tray_menu() {
  HWND owner = FindWindowW(w32::kTrayOwnerClass, nullptr);
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(PostMessageW(owner, w32::kTrayCallbackMessage, MAKEWPARAM(100, 100),
                           MAKELPARAM(WM_CONTEXTMENU, 1)));
}

TEST(Dispatch, TasksRunWhileAModalMenuIsOpen) {
  auto app = fw::Builder().build(make_context(unique_identifier("modal")));
  ASSERT_TRUE(app) << app.error();
  std::vector<std::string> chosen;
  ASSERT_TRUE(app->add_tray(tray_options(&chosen)));
  open_tray_menu();

  std::vector<int> ran;
  std::atomic<bool> all_while_open{true};
  std::atomic<bool> done{false};
  std::thread poster([&] {
    HWND menu = wait_for(find_menu_window);
    if (!menu) {
      done = true;
      return;
    }
    for (int i = 0; i < 100; ++i) {
      (void)app->dispatch([&, i] {
        if (!find_menu_window()) all_while_open = false;
        ran.push_back(i);
      });
    }
    // Only a task that runs inside the menu's loop can close it.
    (void)app->dispatch([&] {
      EndMenu();
      done = true;
    });
  });
  bool ok = fw::testing::run_until(
      *app, [&] { return done.load(); }, 20s);
  poster.join();
  ASSERT_TRUE(ok);
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[std::size_t(i)], i);
  EXPECT_TRUE(all_while_open);
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(fw::testing::run_until(
      *app, [] { return find_menu_window() == nullptr; }, 5s));
}

// ---- tray

TEST(Tray, MenuShowsTheItemsAsWrittenAndIsChosenByKeys) {
  auto app = fw::Builder().build(make_context(unique_identifier("tray")));
  ASSERT_TRUE(app) << app.error();
  std::vector<std::string> chosen;
  ASSERT_TRUE(app->add_tray(tray_options(&chosen)));
  EXPECT_FALSE(app->add_tray(tray_options(&chosen))) << "a second tray with the same id";
  open_tray_menu();

  struct Seen {
    std::vector<std::wstring> texts;
    std::vector<UINT> states;
  } seen;
  std::thread keys([&] {
    HWND menu = wait_for(find_menu_window);
    if (!menu) return;
    auto hmenu =
        wait_for([&] { return reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0)); });
    if (hmenu) {
      for (int i = 0; i < GetMenuItemCount(hmenu); ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(hmenu, UINT(i), text, 64, MF_BYPOSITION);
        seen.texts.push_back(text);
        seen.states.push_back(GetMenuState(hmenu, UINT(i), MF_BYPOSITION));
      }
    }
    // Down onto the heading, down past the separator onto "Settings…", choose it.
    for (WPARAM key : {WPARAM(VK_DOWN), WPARAM(VK_DOWN), WPARAM(VK_RETURN)}) {
      PostMessageW(menu, WM_KEYDOWN, key, 0);
      PostMessageW(menu, WM_KEYUP, key, 0xC0000000);
    }
  });
  bool ok = fw::testing::run_until(
      *app, [&] { return !chosen.empty(); }, 20s);
  keys.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(chosen, std::vector<std::string>{"settings"});
  ASSERT_EQ(seen.texts.size(), 4u);
  EXPECT_EQ(seen.texts[0], L"Host test 1.0");
  EXPECT_EQ(seen.texts[2], L"Settings\u2026");
  // The '&' is shown, not taken as a mnemonic.
  EXPECT_EQ(seen.texts[3], L"Quit && leave");
  EXPECT_TRUE(seen.states[0] & MF_GRAYED);
  EXPECT_TRUE(seen.states[1] & MF_SEPARATOR);
  EXPECT_FALSE(seen.states[2] & MF_GRAYED);

  // The seam refuses what the menu would: the heading, a separator, an unknown id.
  EXPECT_FALSE(fw::testing::activate_tray_item(*app, "main", "heading"));
  EXPECT_FALSE(fw::testing::activate_tray_item(*app, "main", ""));
  EXPECT_FALSE(fw::testing::activate_tray_item(*app, "other", "quit"));
  EXPECT_TRUE(fw::testing::activate_tray_item(*app, "main", "quit"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"settings", "quit"}));
}

// The owner windows of every tray icon of this process.
std::vector<HWND> tray_owners() {
  std::vector<HWND> all;
  HWND h = nullptr;
  while ((h = FindWindowExW(nullptr, h, w32::kTrayOwnerClass, nullptr))) all.push_back(h);
  return all;
}

// At a busy sign-in the shell refuses the first adds: the icon is added again on the
// taskbar's broadcast and on a timer, and only a shell that refuses for the whole time allowed
// ends the program, with its reason shown.
TEST(Tray, AnIconTheShellRefusesIsTriedAgainUntilTheLimit) {
  auto& limits = w32::recovery();
  const auto shipped = limits;
  auto app = fw::Builder().build(make_context(unique_identifier("tray-retry")));
  ASSERT_TRUE(app) << app.error();
  std::vector<std::string> chosen;

  struct Row {
    const char* name;
    std::string id;
    int refused;
    std::chrono::milliseconds interval;
    bool broadcast;  // the taskbar announces itself
  };
  for (const Row& row : {Row{"the taskbar comes", "on-broadcast", 1, 60s, true},
                         Row{"the timer", "on-timer", 3, 50ms, false}}) {
    SCOPED_TRACE(row.name);
    limits.tray_interval = row.interval;
    limits.tray_limit = 2s;
    limits.failing_tray_adds = row.refused;
    limits.tray_adds_tried = 0;
    auto before = tray_owners();
    auto o = tray_options(&chosen);
    o.id = row.id;
    ASSERT_TRUE(app->add_tray(o)) << "a refused first add ended the tray";
    EXPECT_EQ(limits.tray_adds_tried, 1);
    if (row.broadcast) {
      // What the shell broadcasts to every top-level window, here only to this tray's owner.
      for (HWND h : tray_owners())
        if (std::find(before.begin(), before.end(), h) == before.end())
          PostMessageW(h, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    }
    EXPECT_TRUE(fw::testing::run_until(
        *app, [&] { return limits.tray_adds_tried == row.refused + 1; }, 2s));
    // Past the limit without a stop or a further try: the add that followed was taken.
    fw::testing::run_until(
        *app, [] { return false; }, 2500ms);
    EXPECT_EQ(limits.tray_adds_tried, row.refused + 1);
    EXPECT_FALSE(app->core()->exit_requested());
  }

  // Refused all along: a stop once the time is up, its reason in a box owned by no window.
  limits.tray_interval = 50ms;
  limits.tray_limit = 500ms;
  limits.failing_tray_adds = 1000000;
  auto o = tray_options(&chosen);
  o.id = "never";
  ASSERT_TRUE(app->add_tray(o));
  auto box = stop_dialog::dismiss(L"Host test", 10s);
  EXPECT_TRUE(fw::testing::run_until(
      *app, [&] { return app->core()->exit_requested().has_value(); }, 10s));
  auto text = box.get();
  limits = shipped;
  ASSERT_TRUE(text) << "no message box";
  // What happened in the user's words, what to try, and the system's reason last.
  for (const wchar_t* part :
       {L"Windows did not take Host test's icon for the notification area.",
        L"Sign out of Windows and in again, or start Host test again.", L"(the system's reason: "})
    EXPECT_NE(text->find(part), std::wstring::npos) << w32::narrow(*text);
  EXPECT_EQ(app->core()->exit_requested(), 1);
}

// Explorer restarting slowly (or again and again) after the icon was in place: the adds that
// follow its broadcast are refused for longer than a first add may take, and the program runs
// on, trying quietly, until the shell takes the icon back.
TEST(Tray, AnIconInPlaceOnceIsTriedAgainForAsLongAsItTakes) {
  auto& limits = w32::recovery();
  struct Restore {
    w32::Recovery shipped = w32::recovery();
    ~Restore() { w32::recovery() = shipped; }
  } restore;
  static std::atomic<std::chrono::steady_clock::duration::rep> ahead{0};
  ahead = 0;
  limits.now = [] {
    return std::chrono::steady_clock::now() + std::chrono::steady_clock::duration(ahead.load());
  };
  limits.tray_interval = 50ms;
  auto app = fw::Builder().build(make_context(unique_identifier("tray-lost")));
  ASSERT_TRUE(app) << app.error();
  std::vector<std::string> chosen;
  auto before = tray_owners();
  auto o = tray_options(&chosen);
  o.id = "lost";
  ASSERT_TRUE(app->add_tray(o));
  HWND owner = nullptr;
  for (HWND h : tray_owners())
    if (std::find(before.begin(), before.end(), h) == before.end()) owner = h;
  ASSERT_NE(owner, nullptr);
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = owner;
  nid.uID = 1;
  auto in_place = [&] {
    NOTIFYICONDATAW probe = nid;
    probe.uFlags = NIF_TIP;
    wcscpy(probe.szTip, L"Host test");
    return Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
  };
  ASSERT_TRUE(in_place());

  // The old taskbar goes with its icons; the new one refuses adds.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  ASSERT_FALSE(in_place());
  limits.failing_tray_adds = 1000000;
  limits.tray_adds_tried = 0;
  auto box = stop_dialog::dismiss(L"Host test", 4s);
  PostMessageW(owner, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(fw::testing::run_until(
      *app, [&] { return limits.tray_adds_tried >= 3; }, 10s));
  ahead = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.tray_limit + 1min)
              .count();
  const int past = limits.tray_adds_tried;
  EXPECT_TRUE(fw::testing::run_until(
      *app, [&] { return limits.tray_adds_tried >= past + 5; }, 10s))
      << "no more tries past the time allowed";
  EXPECT_FALSE(app->core()->exit_requested());
  auto shown = box.get();
  EXPECT_FALSE(shown) << "a box: " << w32::narrow(*shown);

  // The shell takes it again: the icon is back, and the tries end.
  limits.failing_tray_adds = 0;
  EXPECT_TRUE(fw::testing::run_until(*app, in_place, 10s)) << "the icon did not come back";
  const int settled = limits.tray_adds_tried;
  fw::testing::run_until(
      *app, [] { return false; }, 300ms);
  EXPECT_EQ(limits.tray_adds_tried, settled);
  EXPECT_FALSE(app->core()->exit_requested());
}

// ---- stops

// A stop while a stop's box is open (a tray that gave up while a window failed): the second
// adds only its line on standard error, never a second box over the first.
TEST(Stops, AStopWhileAStopsBoxIsOpenAddsNoBox) {
  auto app = fw::Builder().build(make_context(unique_identifier("stops")));
  ASSERT_TRUE(app) << app.error();
  ::testing::internal::CaptureStderr();
  app->core()->stop("the first stop");
  std::vector<std::wstring> boxes;
  std::thread user([&] {
    if (!wait_for([] { return FindWindowW(L"#32770", L"Host test"); }, 20s)) return;
    // Both run inside the loop of whatever box is open then.
    app->core()->stop("the second stop");
    auto after_second = std::make_shared<std::atomic<bool>>(false);
    if (app->dispatch([after_second] { *after_second = true; }))
      wait_for([&] { return after_second->load(); }, 20s);
    std::vector<HWND> open;
    HWND h = nullptr;
    while ((h = FindWindowExW(nullptr, h, L"#32770", L"Host test")))
      if (IsWindowVisible(h)) open.push_back(h);
    for (HWND box : open) {
      wchar_t text[256] = {};
      GetWindowTextW(GetDlgItem(box, 0xFFFF), text, 256);
      boxes.push_back(text);
    }
    for (HWND box : open) PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  });
  const bool ended = fw::testing::run_until(
      *app, [&] { return app->core()->exit_requested().has_value(); }, 30s);
  user.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_EQ(app->core()->exit_requested(), 1);
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"the first stop"});
  EXPECT_NE(err.find("the first stop\n"), std::string::npos) << err;
  EXPECT_NE(err.find("the second stop\n"), std::string::npos) << err;
}

// The process may end without destroying anything: the end of the loop takes the icon away, or
// a dead icon would stay beside the next program's.
TEST(Tray, TheEndOfTheLoopTakesTheIconAway) {
  auto app = fw::Builder().build(make_context(unique_identifier("tray-end")));
  ASSERT_TRUE(app) << app.error();
  std::vector<std::string> chosen;
  const int before = w32::recovery().tray_icons_shown;
  ASSERT_TRUE(app->add_tray(tray_options(&chosen)));
  EXPECT_EQ(w32::recovery().tray_icons_shown, before + 1);
  app->exit(0);
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(w32::recovery().tray_icons_shown, before);
}

// ---- one instance

std::wstring own_path() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Starts this test program again as a later launch; answers its exit code.
std::optional<DWORD> launch_again(const std::string& identifier) {
  std::wstring cmd = L"\"" + own_path() + L"\" --gtest_filter=SingleInstance.LaterLaunch";
  SetEnvironmentVariableW(L"FW_HOST_TEST_LAUNCH", w32::widen(identifier).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL started =
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"FW_HOST_TEST_LAUNCH", nullptr);
  if (!started) return std::nullopt;
  CloseHandle(pi.hThread);
  DWORD code = 999;
  // The launch's own deadline is the guard's 2 s; this one only keeps a fault from hanging.
  if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return code;
}

const std::vector<std::string> kLaterArgv{"orvane", "--from-later-launch", "caf\u00e9 \"quoted\""};

// Runs only inside the process launch_again() starts.
TEST(SingleInstance, LaterLaunch) {
  const char* identifier = std::getenv("FW_HOST_TEST_LAUNCH");
  if (!identifier) GTEST_SKIP() << "only as a launched process";
  fw::SingleInstanceOptions single;
  auto app = fw::Builder().single_instance(single).args(kLaterArgv).build(make_context(identifier));
  // A later launch never gets here: it hands over and exits 0 inside build().
  std::exit(app ? 7 : 8);
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsOverAndExits) {
  auto identifier = unique_identifier("instance");
  std::vector<fw::SecondInstance> received;
  fw::SingleInstanceOptions single;
  single.on_second_instance = [&](fw::App&, const fw::SecondInstance& s) { received.push_back(s); };
  auto app = fw::Builder().single_instance(single).build(make_context(identifier));
  ASSERT_TRUE(app) << app.error();
  // The launch blocks in its hand-over until our loop answers: launch it from another thread.
  std::optional<DWORD> code;
  std::atomic<bool> exited{false};
  std::thread later([&] {
    code = launch_again(identifier);
    exited = true;
  });
  bool ok = fw::testing::run_until(
      *app, [&] { return exited && !received.empty(); }, 40s);
  later.join();
  ASSERT_TRUE(ok);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].argv, kLaterArgv);
  EXPECT_FALSE(received[0].cwd.empty());

  // Once the guard is given up, the next launch is the running instance itself.
  app->cleanup_before_exit();
  EXPECT_EQ(launch_again(identifier), std::optional<DWORD>(7));
}

// Starts this test program (or a copy of it) with one test selected and a variable set; the
// process is the caller's to wait for and close.
PROCESS_INFORMATION start_self(const std::wstring& exe, const wchar_t* filter,
                               const wchar_t* variable, const std::string& value) {
  std::wstring cmd = L"\"" + exe + L"\" --gtest_filter=" + filter;
  SetEnvironmentVariableW(variable, w32::widen(value).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    pi.hProcess = nullptr;
  SetEnvironmentVariableW(variable, nullptr);
  if (pi.hThread) CloseHandle(pi.hThread);
  return pi;
}

DWORD wait_exit(HANDLE process, DWORD ms = 30000) {
  DWORD code = 999;
  if (process && WaitForSingleObject(process, ms) == WAIT_OBJECT_0)
    GetExitCodeProcess(process, &code);
  return code;
}

// Runs only inside a process that the quit test starts: plays a forger, an installer of another
// copy, and the installer of this very program file. Its exit status says what each was told.
TEST(SingleInstance, AsksToQuit) {
  const char* identifier = std::getenv("FW_HOST_TEST_QUIT");
  if (!identifier) GTEST_SKIP() << "only as a launched process";
  const auto id = w32::widen(identifier);
  const auto sid = w32::user_sid();
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, w32::instance_class(id, sid).c_str(), nullptr);
  if (!window) std::exit(100);
  int seen = 0;
  // The right tag without the key: what any program on the desktop could send.
  std::string guess(w32::kQuitKeySize, 'a');
  COPYDATASTRUCT forged{w32::kQuitTag, DWORD(guess.size()), guess.data()};
  DWORD_PTR answer = 1;
  SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&forged), SMTO_ABORTIFHUNG,
                      5000, &answer);
  if (answer == FALSE) seen |= 1;
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  if (!fw::ask_instance_to_quit(identifier, std::wstring(system) + L"\\notepad.exe")) seen |= 2;
  auto pid = fw::ask_instance_to_quit(identifier, own_path());
  if (pid && *pid == std::stoul(std::getenv("FW_HOST_TEST_PARENT"))) seen |= 4;
  std::exit(seen);
}

TEST(SingleInstance, Lingers) {
  if (!std::getenv("FW_HOST_TEST_LINGER")) GTEST_SKIP() << "only as a launched process";
  Sleep(60000);
  std::exit(0);
}

// Only a program of this user that read the instance's key, and names the program file the
// instance runs, gets it to quit; a forged request or another copy's installer does not.
TEST(SingleInstance, AskedToQuitOnlyWithItsKeyAndItsProgramFile) {
  auto identifier = unique_identifier("quit");
  int asked = 0;
  fw::SingleInstanceOptions single;
  single.on_quit_request = [&](fw::App&) { ++asked; };
  auto app = fw::Builder().single_instance(single).build(make_context(identifier));
  ASSERT_TRUE(app) << app.error();
  SetEnvironmentVariableW(L"FW_HOST_TEST_PARENT", std::to_wstring(GetCurrentProcessId()).c_str());
  auto child =
      start_self(own_path(), L"SingleInstance.AsksToQuit", L"FW_HOST_TEST_QUIT", identifier);
  SetEnvironmentVariableW(L"FW_HOST_TEST_PARENT", nullptr);
  ASSERT_TRUE(child.hProcess);
  // The child's messages wait for this loop: drive it until the child has ended.
  EXPECT_TRUE(fw::testing::run_until(
      *app, [&] { return WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0; }, 40s));
  fw::testing::run_until(
      *app, [] { return false; }, 200ms);
  EXPECT_EQ(wait_exit(child.hProcess), 7u)
      << "1: a forged request was refused, 2: another program file was not asked, "
         "4: this program file was asked and answered with its id";
  CloseHandle(child.hProcess);
  EXPECT_EQ(asked, 1);
}

// What an installer does before it replaces a program file: whatever still runs that file is
// ended by its id, and a program of the same name from another folder runs on.
TEST(SingleInstance, EndingAProgramEndsOnlyThatProgramFile) {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  auto elsewhere =
      std::filesystem::path(temp) / ("host-test-copy-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(elsewhere);
  auto copy = elsewhere / std::filesystem::path(own_path()).filename();
  ASSERT_TRUE(CopyFileW(own_path().c_str(), copy.c_str(), FALSE));
  auto same = start_self(own_path(), L"SingleInstance.Lingers", L"FW_HOST_TEST_LINGER", "1");
  auto other = start_self(copy.wstring(), L"SingleInstance.Lingers", L"FW_HOST_TEST_LINGER", "1");
  ASSERT_TRUE(same.hProcess && other.hProcess);
  std::this_thread::sleep_for(500ms);  // both are past their start

  auto ended = fw::end_program(unique_identifier("no-instance"), own_path(), 500ms);
  EXPECT_FALSE(ended.asked) << "no instance runs under that identifier";
  EXPECT_EQ(ended.forced, 1);
  EXPECT_EQ(ended.left, 0);
  EXPECT_EQ(wait_exit(same.hProcess, 5000), 1u) << "ended by its id";
  EXPECT_EQ(WaitForSingleObject(other.hProcess, 0), WAIT_TIMEOUT) << "the copy elsewhere ended";
  TerminateProcess(other.hProcess, 0);
  wait_exit(other.hProcess);
  CloseHandle(same.hProcess);
  CloseHandle(other.hProcess);
  std::error_code ec;
  std::filesystem::remove_all(elsewhere, ec);
}

// ---- windows

fw::WindowOptions glorn_options() {
  fw::WindowOptions o;
  o.label = "glorn";
  o.title = "Host test glorn";
  o.inner_size = {480, 240};
  o.resizable = false;
  o.decorations = false;
  o.transparent = true;
  o.always_on_top = true;
  o.focused = false;
  o.skip_taskbar = true;
  o.shadow = false;
  return o;
}

RECT window_rect(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    // A plain focused window as the foreground that the glorn must never take.
    fw::WindowOptions o;
    o.label = "below";
    o.title = "Host test below";
    o.inner_size = {1920, 1080};
    o.decorations = false;
    auto below = w32::HostWindow::create(o, {});
    ASSERT_TRUE(below) << below.error();
    below_ = std::move(below).value();
    SetWindowPos(below_->hwnd(), nullptr, 0, 0, 1920, 1080, SWP_NOZORDER);
    SetForegroundWindow(below_->hwnd());
    pump();
  }
  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  std::unique_ptr<w32::HostWindow> below_;
};

TEST_F(Windows, GlornStylesPlacementAndClickThrough) {
  HWND foreground = GetForegroundWindow();
  auto created = w32::HostWindow::create(glorn_options(), {});
  ASSERT_TRUE(created) << created.error();
  auto& glorn = **created;
  HWND h = glorn.hwnd();
  pump();

  LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME));
  EXPECT_TRUE(style & WS_VISIBLE);
  for (LONG_PTR bit :
       {LONG_PTR(WS_EX_TOPMOST), LONG_PTR(WS_EX_TOOLWINDOW), LONG_PTR(WS_EX_NOREDIRECTIONBITMAP)})
    EXPECT_TRUE(ex & bit) << std::hex << ex << " lacks " << bit;
  EXPECT_FALSE(ex & WS_EX_APPWINDOW);
  EXPECT_FALSE(ex & (WS_EX_LAYERED | WS_EX_TRANSPARENT));
  EXPECT_EQ(GetWindow(h, GW_OWNER), nullptr);
  // Shown without taking the foreground, and a click would not take it either.
  EXPECT_EQ(GetForegroundWindow(), foreground);
  EXPECT_EQ(
      SendMessageW(h, WM_MOUSEACTIVATE, WPARAM(foreground), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
      MA_NOACTIVATE);

  // Placed as the app places it: size first, then the top centre of the monitor.
  ASSERT_TRUE(glorn.set_size({480, 240}));
  auto record = glorn.record();
  ASSERT_TRUE(record.monitor);
  EXPECT_EQ(record.scale, 1.0);
  EXPECT_EQ(record.native_handle, reinterpret_cast<std::uintptr_t>(h));
  const auto& m = *record.monitor;
  EXPECT_EQ(m.width, 1920);
  ASSERT_TRUE(glorn.set_position({m.x + (m.width - 480) / 2, m.y}));
  RECT r = window_rect(h);
  EXPECT_EQ(r.left, 720);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right - r.left, 480);
  EXPECT_EQ(r.bottom - r.top, 240);
  EXPECT_TRUE(IsWindowVisible(h));

  POINT inside{900, 120};
  ASSERT_TRUE(glorn.set_ignore_cursor_events(true));
  ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
  EXPECT_EQ(ex & (WS_EX_LAYERED | WS_EX_TRANSPARENT), WS_EX_LAYERED | WS_EX_TRANSPARENT);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_EQ(WindowFromPoint(inside), below_->hwnd());

  ASSERT_TRUE(glorn.set_ignore_cursor_events(false));
  ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
  EXPECT_EQ(ex & (WS_EX_LAYERED | WS_EX_TRANSPARENT), 0);
  EXPECT_EQ(WindowFromPoint(inside), h);
  EXPECT_EQ(GetForegroundWindow(), foreground);

  // Twice the same is no change, and a size below one pixel is refused.
  ASSERT_TRUE(glorn.set_ignore_cursor_events(false));
  EXPECT_EQ(GetWindowLongPtrW(h, GWL_EXSTYLE) & (WS_EX_LAYERED | WS_EX_TRANSPARENT), 0);
  EXPECT_FALSE(glorn.set_size({0, 240}));
}

TEST_F(Windows, DecoratedWindowIsCentredWithItsClientSizeAndMinimum) {
  fw::WindowOptions o;
  o.label = "settings";
  o.title = "Host test settings";
  o.inner_size = {760, 540};
  o.min_inner_size = fw::LogicalSize{640, 460};
  o.centered = true;
  bool destroyed = false;
  w32::HostWindow::Events events;
  events.destroyed = [&] { destroyed = true; };
  auto created = w32::HostWindow::create(o, events);
  ASSERT_TRUE(created) << created.error();
  auto& w = **created;
  HWND h = w.hwnd();
  pump();

  RECT client = w.client_rect();
  EXPECT_EQ(client.right, 760);
  EXPECT_EQ(client.bottom, 540);
  LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_FALSE(GetWindowLongPtrW(h, GWL_EXSTYLE) & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST));

  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
  RECT r = window_rect(h);
  int work_cx = (mi.rcWork.left + mi.rcWork.right) / 2,
      work_cy = (mi.rcWork.top + mi.rcWork.bottom) / 2;
  EXPECT_LE(std::abs((r.left + r.right) / 2 - work_cx), 1);
  EXPECT_LE(std::abs((r.top + r.bottom) / 2 - work_cy), 1);

  // The minimum holds for the client area, frame included in what Win32 is told.
  MINMAXINFO info{};
  SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  RECT min{0, 0, 640, 460};
  AdjustWindowRectExForDpi(&min, DWORD(style), FALSE, DWORD(GetWindowLongPtrW(h, GWL_EXSTYLE)),
                           GetDpiForWindow(h));
  EXPECT_EQ(info.ptMinTrackSize.x, min.right - min.left);
  EXPECT_EQ(info.ptMinTrackSize.y, min.bottom - min.top);

  w.close();
  for (int i = 0; i < 100 && !destroyed; ++i) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    pump();
  }
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(w.hwnd(), nullptr);
  EXPECT_FALSE(w.show());
}

TEST_F(Windows, TheInnerSizeIsTheClientAreaForEveryFrame) {
  struct Case {
    const char* name;
    bool decorations, resizable;
  };
  for (const auto& c : {Case{"popup", false, false}, Case{"sizable popup", false, true},
                        Case{"fixed frame", true, false}, Case{"sizable frame", true, true}}) {
    fw::WindowOptions o;
    o.label = c.name;
    o.inner_size = {300, 200};
    o.decorations = c.decorations;
    o.resizable = c.resizable;
    o.focused = false;
    auto w = w32::HostWindow::create(o, {});
    ASSERT_TRUE(w) << w.error();
    RECT client = (*w)->client_rect();
    EXPECT_EQ(client.right, 300) << c.name;
    EXPECT_EQ(client.bottom, 200) << c.name;
    ASSERT_TRUE((*w)->set_size({320, 180}));
    client = (*w)->client_rect();
    EXPECT_EQ(client.right, 320) << c.name;
    EXPECT_EQ(client.bottom, 180) << c.name;
  }
}

TEST(Windows32, StylesFollowTheOptions) {
  struct Case {
    const char* name;
    void (*set)(fw::WindowOptions&);
    DWORD style_on, style_off, ex_on, ex_off;
  };
  const Case cases[] = {
      {"default", [](fw::WindowOptions&) {}, WS_OVERLAPPEDWINDOW, 0, 0,
       WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOREDIRECTIONBITMAP},
      {"fixed size", [](fw::WindowOptions& o) { o.resizable = false; }, WS_CAPTION | WS_SYSMENU,
       WS_THICKFRAME | WS_MAXIMIZEBOX, 0, 0},
      {"undecorated",
       [](fw::WindowOptions& o) {
         o.decorations = false;
         o.resizable = false;
       },
       WS_POPUP, WS_CAPTION | WS_THICKFRAME, 0, 0},
      {"transparent", [](fw::WindowOptions& o) { o.transparent = true; }, 0, 0,
       WS_EX_NOREDIRECTIONBITMAP, 0},
      {"on top", [](fw::WindowOptions& o) { o.always_on_top = true; }, 0, 0, WS_EX_TOPMOST, 0},
      {"no taskbar", [](fw::WindowOptions& o) { o.skip_taskbar = true; }, 0, 0, WS_EX_TOOLWINDOW,
       WS_EX_APPWINDOW},
  };
  for (const auto& c : cases) {
    fw::WindowOptions o;
    c.set(o);
    auto s = w32::styles_for(o);
    EXPECT_EQ(s.style & c.style_on, c.style_on) << c.name;
    EXPECT_EQ(s.style & c.style_off, 0u) << c.name;
    EXPECT_EQ(s.ex_style & c.ex_on, c.ex_on) << c.name;
    EXPECT_EQ(s.ex_style & c.ex_off, 0u) << c.name;
  }
}

}  // namespace
