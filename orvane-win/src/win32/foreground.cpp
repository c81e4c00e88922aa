#include "orvane/win/foreground.hpp"

#include <windows.h>

#include "common/rules.hpp"
#include "orvane/win/monitors.hpp"
#include "orvane/win/text.hpp"
#include "win32/monitor_info.hpp"

namespace orvane::win {

namespace {

ForegroundFacts read_foreground() {
  ForegroundFacts facts;
  HWND window = GetForegroundWindow();
  if (!window) return facts;
  facts.has_window = true;
  facts.desktop = window == GetDesktopWindow() || window == GetShellWindow();
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return facts;
  facts.monitor_name = device_name(info);
  facts.monitor_primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  facts.monitor = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                   info.rcMonitor.bottom};
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return facts;
  facts.window = Box{rect.left, rect.top, rect.right, rect.bottom};
  facts.zoomed = IsZoomed(window) != FALSE;
  wchar_t class_name[128] = {};
  int length = GetClassNameW(window, class_name, 128);
  facts.class_name = wide_to_utf8({class_name, static_cast<std::size_t>(length > 0 ? length : 0)});
  return facts;
}

bool fullscreen_test() {
  ForegroundFacts facts = read_foreground();
  std::optional<std::string> glorn = glorn_monitor_name();
  std::vector<std::string> connected;
  // The connected names matter only when a monitor is named: an unplugged one falls back
  // to the primary monitor, as the glorn's placement does.
  if (glorn && facts.monitor_name) {
    for (MonitorInfo& m : list_monitors()) connected.push_back(std::move(m.name));
  }
  return covers_glorn_monitor(facts, glorn, connected);
}

bool of_this_process(HWND window) {
  DWORD process = 0;
  return GetWindowThreadProcessId(window, &process) != 0 && process == GetCurrentProcessId();
}

void CALLBACK foreground_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object_id, LONG, DWORD,
                               DWORD) {
  HWND front = GetForegroundWindow();
  if (event == EVENT_OBJECT_LOCATIONCHANGE && (object_id != OBJID_WINDOW || window != front)) {
    return;  // caret, cursor, child objects and background windows
  }
  // The glorn or the settings window in front says nothing of the application behind them:
  // the last result stays. WINEVENT_SKIPOWNPROCESS alone does not ensure it: Wine delivers
  // the events of our own windows all the same, and a window of ours also comes to the front
  // under events raised for another program's window (the one that lost the foreground).
  if (front && of_this_process(front)) return;
  fullscreen_on_glorn_monitor();
}

}  // namespace

void fullscreen_on_glorn_monitor() {
  fullscreen_sender().run(fullscreen_test);
}

void foreground_watch() {
  constexpr DWORD flags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;
  SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, foreground_event, 0, 0,
                  flags);
  SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE, nullptr,
                  foreground_event, 0, 0, flags);
  fullscreen_on_glorn_monitor();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace orvane::win
