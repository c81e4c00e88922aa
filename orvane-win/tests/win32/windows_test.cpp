/*
 * Tests of monitor listing, fullscreen detection and the power window, each driving real windows
 * or sending messages straight to a window procedure and then reading what was sent on channels.
 * Monitor checks compare against screen metrics. The fullscreen test resizes a topmost popup
 * between checks and sees which changes send a value. The power tests share one pair of receivers
 * for the whole process and can swap the system power query for one that answers from globals set
 * per case.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "orvane/win/foreground.hpp"
#include "orvane/win/monitors.hpp"
#include "orvane/win/power.hpp"
#include "win32/power_window.hpp"

namespace orvane::core {
// Lets gtest print a PowerStatus when a comparison fails; percent goes through int so the byte
// shows as a number rather than a character.
void PrintTo(const PowerStatus& p, std::ostream* out) {
  *out << "{on_ac " << p.on_ac << ", has_battery " << p.has_battery << ", percent "
       << int(p.percent) << "}";
}
}  // namespace orvane::core

namespace orvane::win {
namespace {

using namespace std::chrono_literals;

// Dispatches every message already queued for this thread without waiting, so window changes are
// handled before the next check.
void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// Assumes a single-monitor setup, whose size must equal the primary screen metrics.
TEST(Monitors, OneMonitorListedAsPrimary) {
  std::vector<MonitorInfo> list = list_monitors();
  ASSERT_EQ(list.size(), 1u);
  const MonitorInfo& m = list[0];
  EXPECT_TRUE(m.primary);
  EXPECT_FALSE(m.name.empty());
  EXPECT_EQ(m.right - m.left, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(m.bottom - m.top, GetSystemMetrics(SM_CYSCREEN));
  MonitorRect rect{m.left, m.top, m.right, m.bottom, m.scale};
  EXPECT_EQ(monitor_by_name(m.name), rect);
  // An unknown name yields the same rectangle as the real one, so a lookup that finds nothing
  // falls back instead of failing.
  EXPECT_EQ(monitor_by_name("\\\\.\\NOSUCH"), rect);
}

TEST(Fullscreen, RealWindowCoveringTheScreen) {
  // Wine needs an X server to make a window the foreground one (script/test gives it Xvfb).
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  std::vector<MonitorInfo> list = list_monitors();
  ASSERT_FALSE(list.empty());
  const MonitorInfo& m = list[0];
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = L"OrvaneTestCover";
  RegisterClassW(&window_class);
  HWND window =
      CreateWindowExW(WS_EX_TOPMOST, L"OrvaneTestCover", L"cover", WS_POPUP, m.left, m.top,
                      m.right - m.left, m.bottom - m.top, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  pump();
  // Everything after this reads the foreground window, so the test stops here if the popup did not
  // become it.
  ASSERT_EQ(GetForegroundWindow(), window);

  auto channel = make_channel<bool>();
  ASSERT_TRUE(fullscreen_sender().install(channel.sender));
  // Each run checks once and takes whatever was sent; the second run with nothing changed must
  // send nothing, so only changes are reported.
  auto run = [&] {
    fullscreen_on_glorn_monitor();
    return channel.receiver.try_recv();
  };
  EXPECT_EQ(run(), true);
  EXPECT_EQ(run(), std::nullopt);  // unchanged: nothing sent

  // One pixel short of the monitor's height, e.g. 1079 rows on a 1080-row screen, no longer counts
  // as covering it.
  SetWindowPos(window, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top - 1,
               SWP_NOZORDER);
  pump();
  EXPECT_EQ(run(), false);  // a pixel short

  // Overhanging every edge by 10 pixels still counts as covering the monitor.
  SetWindowPos(window, nullptr, m.left - 10, m.top - 10, m.right - m.left + 20,
               m.bottom - m.top + 20, SWP_NOZORDER);
  set_glorn_monitor_name("\\\\.\\UNPLUGGED");  // falls back to the primary monitor
  pump();
  EXPECT_EQ(run(), true);
  // Clears the name so later tests start from the default monitor choice.
  set_glorn_monitor_name(std::nullopt);
  DestroyWindow(window);
}

// The senders are set once for the whole process: every power test reads from these ends.
struct PowerEnds {
  Receiver<PowerStatus> readings;
  Receiver<ResumeSignal> resumes;
};

PowerEnds& power_ends() {
  // A static local is built once on first call, so the senders are set and checked only once
  // however many tests ask.
  static PowerEnds ends = [] {
    auto readings = make_channel<PowerStatus>();
    auto resumes = make_channel<ResumeSignal>();
    EXPECT_TRUE(power_sender().set(readings.sender));
    EXPECT_TRUE(resume_sender().set(resumes.sender));
    return PowerEnds{std::move(readings.receiver), std::move(resumes.receiver)};
  }();
  return ends;
}

// The power window of one test, with any reading its registrations caused already taken.
HWND fresh_power_window(PowerEnds& ends) {
  HWND window = create_power_window();
  // Waits in 100 ms steps until one passes with no reading, discarding what creating the window
  // sent.
  while (ends.readings.recv_for(100ms)) {
  }
  return window;
}

TEST(Power, WindowProcedureReadingsAndResume) {
  auto& [readings, resumes] = power_ends();
  HWND window = fresh_power_window(power_ends());
  ASSERT_TRUE(window);

  // A setting change must be handled (TRUE), send exactly one reading and no resume signal.
  EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, 0), TRUE);
  EXPECT_TRUE(readings.try_recv());
  EXPECT_EQ(readings.try_recv(), std::nullopt);
  EXPECT_EQ(resumes.try_recv(), std::nullopt);

  EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), TRUE);
  EXPECT_TRUE(readings.try_recv());
  EXPECT_TRUE(resumes.try_recv());

  // These two broadcasts must send neither a reading nor a resume signal.
  for (WPARAM other : {WPARAM(PBT_APMPOWERSTATUSCHANGE), WPARAM(PBT_APMRESUMESUSPEND)}) {
    SendMessageW(window, WM_POWERBROADCAST, other, 0);
    EXPECT_EQ(readings.try_recv(), std::nullopt) << other;
    EXPECT_EQ(resumes.try_recv(), std::nullopt) << other;
  }
  DestroyWindow(window);
}

// What the system answers, as this test sets it.
SYSTEM_POWER_STATUS given_status{};
// The query's return value; setting it to FALSE makes the query fail.
BOOL given_answer = TRUE;

BOOL WINAPI given_power_status(LPSYSTEM_POWER_STATUS out) {
  *out = given_status;
  return given_answer;
}

TEST(Power, EveryFieldOfTheGivenStatusIsHandedOn) {
  auto& [readings, resumes] = power_ends();
  set_power_status_query(given_power_status);
  HWND window = fresh_power_window(power_ends());
  ASSERT_TRUE(window);
  struct Case {
    const char* what;
    BYTE line, flag, percent;  // ACLineStatus, BatteryFlag, BatteryLifePercent
    PowerStatus want;
  } cases[] = {
      {"on mains, charging", 1, 8, 57, {true, true, 57}},
      {"on mains, full", 1, 1, 100, {true, true, 100}},
      {"on battery, high", 0, 1, 80, {false, true, 80}},
      {"on battery, low", 0, 2, 20, {false, true, 20}},
      {"on battery, critical", 0, 4, 3, {false, true, 3}},
      {"on battery, empty", 0, 4, 0, {false, true, 0}},
      {"no system battery", 1, 128, 255, {true, false, 255}},
      {"a battery of unknown charge", 0, 1, 255, {false, false, 255}},
      {"nothing known", 255, 255, 255, {false, false, 255}},
  };
  for (const Case& c : cases) {
    given_status = SYSTEM_POWER_STATUS{};
    given_status.ACLineStatus = c.line;
    given_status.BatteryFlag = c.flag;
    given_status.BatteryLifePercent = c.percent;
    SendMessageW(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, 0);
    EXPECT_EQ(readings.try_recv(), c.want) << c.what;
    EXPECT_EQ(readings.try_recv(), std::nullopt) << c.what;
  }
  // A failed query sends nothing, not even on waking up; the wake-up itself still goes.
  given_answer = FALSE;
  SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  EXPECT_EQ(readings.try_recv(), std::nullopt);
  EXPECT_TRUE(resumes.try_recv());
  given_answer = TRUE;
  // Restores the real system query so no later test reads these globals.
  set_power_status_query(nullptr);
  DestroyWindow(window);
}

}  // namespace
}  // namespace orvane::win
