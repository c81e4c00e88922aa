// The full-screen watcher's event path, from a window event of another program to the core's
// Fullscreen message: the real hooks and message loop of the foreground thread, the real test
// and reporter, and the forwarder. The other program is foreground_app.exe, which moves its
// windows and raises the events Windows would raise for each change.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/app/forwarders.hpp"
#include "orvane/win/foreground.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

// The other program, talked to over its standard input and output.
class ForegroundApp {
 public:
  ForegroundApp() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"orvane_foreground_app.exe";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &to_, &inherit, 0) || !CreatePipe(&from_, &child_out, &inherit, 0))
      return;
    SetHandleInformation(to_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"\"" + path + L"\"";
    started_ = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              nullptr, &startup, &process_);
    CloseHandle(child_in);
    CloseHandle(child_out);
  }
  ~ForegroundApp() {
    CloseHandle(to_);  // its end of input: it exits
    if (started_) {
      WaitForSingleObject(process_.hProcess, 10000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    CloseHandle(from_);
  }
  bool started() const { return started_; }

  // The command's answer: "ok" once it is done.
  std::string run(const std::string& command) {
    std::string line = command + "\n";
    DWORD done = 0;
    if (!WriteFile(to_, line.data(), static_cast<DWORD>(line.size()), &done, nullptr))
      return "error: cannot write";
    std::string answer;
    char c = 0;
    while (ReadFile(from_, &c, 1, &done, nullptr) && done == 1 && c != '\n') {
      if (c != '\r') answer += c;
    }
    return answer;
  }

 private:
  HANDLE to_ = nullptr, from_ = nullptr;
  PROCESS_INFORMATION process_{};
  BOOL started_ = FALSE;
};

// A message-only window on the foreground thread: a message posted to it is handled after
// every window event queued before it, so its answer tells the test that the watcher has seen
// them all.
LRESULT CALLBACK barrier_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    SetEvent(reinterpret_cast<HANDLE>(lparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND start_foreground_thread() {
  HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND barrier = nullptr;
  std::thread([&barrier, created] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = barrier_proc;
    window_class.lpszClassName = L"OrvaneTestBarrier";
    RegisterClassW(&window_class);
    barrier = CreateWindowExW(0, L"OrvaneTestBarrier", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              nullptr, nullptr);
    SetEvent(created);
    win::foreground_watch();
  }).detach();
  WaitForSingleObject(created, 10000);
  CloseHandle(created);
  return barrier;
}

bool watcher_caught_up(HWND barrier) {
  HANDLE handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  PostMessageW(barrier, WM_APP, 0, reinterpret_cast<LPARAM>(handled));
  bool ok = WaitForSingleObject(handled, 10000) == WAIT_OBJECT_0;
  CloseHandle(handled);
  return ok;
}

void CALLBACK ignore_event(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}

// A window of this program's own, beyond the primary monitor on every side and in front, with
// the events raised for it (Wine delivers them to the watcher's hooks in this process): the
// watcher keeps its last result.
class OwnFullscreenWindow {
 public:
  OwnFullscreenWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"OrvaneTestOwnWindow";
    RegisterClassW(&window_class);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    RECT m = info.rcMonitor;
    InflateRect(&m, 8, 8);
    window_ =
        CreateWindowExW(0, L"OrvaneTestOwnWindow", L"own", WS_POPUP, m.left, m.top,
                        m.right - m.left, m.bottom - m.top, nullptr, nullptr, nullptr, nullptr);
    if (!window_) return;
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    // As in foreground_app.cpp: Wine's view of the desktop's hooks is renewed per thread.
    UnhookWinEvent(SetWinEventHook(EVENT_MIN, EVENT_MIN, nullptr, ignore_event, 0, 0,
                                   WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS));
    NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, window_, OBJID_WINDOW, CHILDID_SELF);
    NotifyWinEvent(EVENT_OBJECT_LOCATIONCHANGE, window_, OBJID_WINDOW, CHILDID_SELF);
  }
  ~OwnFullscreenWindow() {
    if (window_) DestroyWindow(window_);
  }
  // Its window is what the watcher would test, were the event delivered.
  bool in_front() const { return window_ && GetForegroundWindow() == window_; }

 private:
  HWND window_ = nullptr;
};

TEST(FullscreenEvents, WindowEventsOfAnotherProgramBecomeFullscreenMessages) {
  ForegroundApp app;
  ASSERT_TRUE(app.started());
  ASSERT_EQ(app.run("place cover"), "ok");

  auto results = make_channel<bool>();
  auto core = make_channel<CoreMsg>();
  ASSERT_TRUE(win::fullscreen_sender().install(results.sender));
  std::thread(forward_fullscreen, std::move(results.receiver), std::move(core.sender)).detach();
  HWND barrier = start_foreground_thread();
  ASSERT_TRUE(barrier);
  // The state at start is sent whatever it is: here a window in front that covers the monitor.
  EXPECT_EQ(core.receiver.recv_for(10s), CoreMsg(core::msg::Fullscreen{true}));

  // Each row: the other program's commands, then the Fullscreen message the core receives, if
  // any. A row that sends nothing ends with its window as the last message left it, so that a
  // message it sent by mistake would show up as one too many in the rows after it.
  struct Row {
    const char* what;
    std::vector<const char*> commands;
    std::optional<bool> sent;
    bool own_window = false;  // a full-screen window of this program's own in front meanwhile
  } rows[] = {
      {"a pixel short of the monitor", {"place short", "notify location main"}, false},
      {"made full-screen beyond the edges, no change of foreground",
       {"place exceed", "notify location main"},
       true},
      {"the same result again", {"notify foreground main", "notify location main"}, std::nullopt},
      {"the caret, the cursor, a child window and a background window moved",
       {"place short", "notify location main caret", "notify location main cursor",
        "notify location child", "notify location background", "place exceed",
        "notify foreground main"},
       std::nullopt},
      {"maximised: it covers, but is no full-screen window",
       {"maximise", "notify location main"},
       false},
      {"restored beyond the edges", {"restore", "notify location main"}, true},
      {"minimised", {"minimise", "notify location main"}, false},
      {"a full-screen window of the program's own in front", {}, std::nullopt, true},
      {"restored and in front again", {"restore", "front", "notify foreground main"}, true},
      {"every window closed: the desktop in front", {"close", "notify foreground desktop"}, false},
  };
  for (const Row& row : rows) {
    for (const char* command : row.commands) ASSERT_EQ(app.run(command), "ok") << command;
    std::optional<OwnFullscreenWindow> own;
    if (row.own_window) {
      ASSERT_TRUE(own.emplace().in_front()) << row.what;
    }
    ASSERT_TRUE(watcher_caught_up(barrier)) << row.what;
    if (row.sent) {
      EXPECT_EQ(core.receiver.recv_for(10s), CoreMsg(core::msg::Fullscreen{*row.sent})) << row.what;
    } else {
      EXPECT_EQ(core.receiver.recv_for(200ms), std::nullopt) << row.what;
    }
  }
  EXPECT_EQ(core.receiver.recv_for(500ms), std::nullopt) << "one message too many";
}

}  // namespace
}  // namespace orvane::app
