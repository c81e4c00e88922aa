// A stand-in for another program's windows, for the full-screen events test: it owns a main
// window (with a child) and a background window, moves them as a game or a video player
// would, and sends the window events that Windows would send for each change. Wine makes no
// foreground or location events of its own, but it delivers those a program raises.
//
// One command a line on standard input, answered with "ok" (or "error: ...") once done:
//   place cover|short|exceed     the main window over the primary monitor, a pixel short of
//                                it, or beyond it on every side (shown and in front at first)
//   front                        the main window to the foreground
//   maximise|minimise|restore    the main window's show state
//   close                        every window destroyed: the desktop is in front
//   notify foreground|location main|child|background|desktop [caret|cursor]

#include <windows.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

HWND main_window = nullptr;
HWND child_window = nullptr;
HWND background_window = nullptr;

void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

RECT primary_monitor() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  return info.rcMonitor;
}

bool create_windows() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = L"OrvaneForegroundApp";
  RegisterClassW(&window_class);
  RECT m = primary_monitor();
  // The background window first, so that the main window ends up in front of it.
  background_window =
      CreateWindowExW(WS_EX_NOACTIVATE, L"OrvaneForegroundApp", L"background", WS_POPUP, m.left,
                      m.top, 200, 200, nullptr, nullptr, nullptr, nullptr);
  main_window =
      CreateWindowExW(0, L"OrvaneForegroundApp", L"player", WS_POPUP, m.left, m.top,
                      m.right - m.left, m.bottom - m.top, nullptr, nullptr, nullptr, nullptr);
  if (!background_window || !main_window) return false;
  child_window = CreateWindowExW(0, L"OrvaneForegroundApp", L"controls", WS_CHILD | WS_VISIBLE, 0,
                                 0, 100, 40, main_window, nullptr, nullptr, nullptr);
  ShowWindow(background_window, SW_SHOWNOACTIVATE);
  ShowWindow(main_window, SW_SHOW);
  SetForegroundWindow(main_window);
  return child_window != nullptr;
}

std::string place(const std::string& how) {
  if (!main_window && !create_windows()) return "error: cannot create the windows";
  RECT m = primary_monitor();
  if (how == "short") {
    m.bottom -= 1;
  } else if (how == "exceed") {
    InflateRect(&m, 8, 8);
  } else if (how != "cover") {
    return "error: place " + how;
  }
  SetWindowPos(main_window, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top,
               SWP_NOZORDER);
  return "ok";
}

void CALLBACK ignore_event(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}

std::string notify(std::istringstream& words) {
  std::string kind, target, object;
  words >> kind >> target >> object;
  DWORD event = kind == "foreground" ? EVENT_SYSTEM_FOREGROUND : EVENT_OBJECT_LOCATIONCHANGE;
  HWND window = target == "main"         ? main_window
                : target == "child"      ? child_window
                : target == "background" ? background_window
                : target == "desktop"    ? GetDesktopWindow()
                                         : nullptr;
  LONG object_id = object == "caret"    ? OBJID_CARET
                   : object == "cursor" ? OBJID_CURSOR
                                        : OBJID_WINDOW;
  if (!window || (kind != "foreground" && kind != "location")) {
    return "error: notify " + kind + " " + target;
  }
  // Wine keeps a thread's view of the hooks installed on the desktop until the thread sets or
  // removes one itself: without this, the events of a program that was running before the
  // watcher started would go nowhere.
  UnhookWinEvent(SetWinEventHook(EVENT_MIN, EVENT_MIN, nullptr, ignore_event, 0, 0,
                                 WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS));
  NotifyWinEvent(event, window, object_id, CHILDID_SELF);
  return "ok";
}

std::string run(const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "place") {
    std::string how;
    words >> how;
    return place(how);
  }
  if (command == "notify") return notify(words);
  if (!main_window) return "error: no window placed yet";
  if (command == "front") {
    SetForegroundWindow(main_window);
  } else if (command == "maximise") {
    ShowWindow(main_window, SW_MAXIMIZE);
  } else if (command == "minimise") {
    ShowWindow(main_window, SW_MINIMIZE);
  } else if (command == "restore") {
    ShowWindow(main_window, SW_RESTORE);
  } else if (command == "close") {
    DestroyWindow(background_window);
    DestroyWindow(main_window);
    main_window = child_window = background_window = nullptr;
    // Windows hands the foreground to the desktop once nothing else takes it; Wine leaves it
    // empty until someone asks.
    pump();
    SetForegroundWindow(GetDesktopWindow());
    for (int i = 0; i < 250 && GetForegroundWindow() != GetDesktopWindow(); ++i) {
      pump();
      Sleep(20);
    }
    if (GetForegroundWindow() != GetDesktopWindow()) return "error: the desktop is not in front";
  } else {
    return "error: unknown command " + command;
  }
  return "ok";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string answer = run(line);
    pump();
    std::cout << answer << std::endl;
  }
  return 0;
}
