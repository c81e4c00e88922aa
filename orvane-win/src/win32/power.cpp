/*
 * Reports power status and resume from sleep. power_watch creates a message-only window registered
 * for AC/DC source, battery percentage and suspend/resume notifications, reads the status once,
 * then holds its thread in a message loop. Each matching WM_POWERBROADCAST rereads the status,
 * through the test query if one is set, and sends a PowerStatus. A resume also sends a
 * ResumeSignal.
 */
#include "orvane/win/power.hpp"

#include <windows.h>

#include <atomic>

#include "common/rules.hpp"
#include "win32/power_window.hpp"

namespace orvane::win {

namespace {
// Atomic because a test may set the query from another thread while the watch thread reads it.
std::atomic<PowerStatusQuery> status_query{nullptr};
}  // namespace

void set_power_status_query(PowerStatusQuery query) {
  status_query.store(query);
}

void read_power_status() {
  SYSTEM_POWER_STATUS status{};
  PowerStatusQuery query = status_query.load();
  // A failed query sends nothing, so receivers keep the last reading.
  if (!(query ? query(&status) : GetSystemPowerStatus(&status))) return;
  PowerStatus reading =
      power_reading(status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent);
  if (auto sender = power_sender().get()) sender->send(reading);
}

LRESULT CALLBACK power_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_POWERBROADCAST &&
      (wparam == PBT_APMRESUMEAUTOMATIC || wparam == PBT_POWERSETTINGCHANGE)) {
    read_power_status();
    if (wparam == PBT_APMRESUMEAUTOMATIC) {
      if (auto sender = resume_sender().get()) sender->send(ResumeSignal{});
    }
    // Answers the handled broadcasts itself; every other message goes to DefWindowProcW.
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_power_window() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = power_window_proc;
  window_class.lpszClassName = L"OrvanePower";
  // A repeated registration fails without stopping creation, since the window can still use the
  // class already registered.
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"OrvanePower", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  if (!window) return nullptr;
  RegisterPowerSettingNotification(window, &GUID_ACDC_POWER_SOURCE, DEVICE_NOTIFY_WINDOW_HANDLE);
  RegisterPowerSettingNotification(window, &GUID_BATTERY_PERCENTAGE_REMAINING,
                                   DEVICE_NOTIFY_WINDOW_HANDLE);
  // Resume from sleep comes as a broadcast, which a message-only window never receives;
  // this registration delivers it to the window itself.
  RegisterSuspendResumeNotification(window, DEVICE_NOTIFY_WINDOW_HANDLE);
  return window;
}

void power_watch() {
  if (!create_power_window()) return;
  read_power_status();
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; the > 0 test ends the loop on both.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace orvane::win
