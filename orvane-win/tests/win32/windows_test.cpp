#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "orvane/win/foreground.hpp"
#include "orvane/win/monitors.hpp"
#include "orvane/win/power.hpp"
#include "win32/power_window.hpp"

namespace orvane::win {
namespace {

using namespace std::chrono_literals;

void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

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
  ASSERT_EQ(GetForegroundWindow(), window);

  auto channel = make_channel<bool>();
  ASSERT_TRUE(fullscreen_sender().install(channel.sender));
  auto run = [&] {
    fullscreen_on_glorn_monitor();
    return channel.receiver.try_recv();
  };
  EXPECT_EQ(run(), true);
  EXPECT_EQ(run(), std::nullopt);  // unchanged: nothing sent

  SetWindowPos(window, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top - 1,
               SWP_NOZORDER);
  pump();
  EXPECT_EQ(run(), false);  // a pixel short

  SetWindowPos(window, nullptr, m.left - 10, m.top - 10, m.right - m.left + 20,
               m.bottom - m.top + 20, SWP_NOZORDER);
  set_glorn_monitor_name("\\\\.\\UNPLUGGED");  // falls back to the primary monitor
  pump();
  EXPECT_EQ(run(), true);
  set_glorn_monitor_name(std::nullopt);
  DestroyWindow(window);
}

TEST(Power, WindowProcedureReadingsAndResume) {
  auto readings = make_channel<PowerStatus>();
  auto resumes = make_channel<ResumeSignal>();
  ASSERT_TRUE(power_sender().set(readings.sender));
  ASSERT_TRUE(resume_sender().set(resumes.sender));
  HWND window = create_power_window();
  ASSERT_TRUE(window);
  while (readings.receiver.recv_for(100ms)) {
  }  // any reading the registrations caused

  EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, 0), TRUE);
  EXPECT_TRUE(readings.receiver.try_recv());
  EXPECT_EQ(readings.receiver.try_recv(), std::nullopt);
  EXPECT_EQ(resumes.receiver.try_recv(), std::nullopt);

  EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), TRUE);
  EXPECT_TRUE(readings.receiver.try_recv());
  EXPECT_TRUE(resumes.receiver.try_recv());

  for (WPARAM other : {WPARAM(PBT_APMPOWERSTATUSCHANGE), WPARAM(PBT_APMRESUMESUSPEND)}) {
    SendMessageW(window, WM_POWERBROADCAST, other, 0);
    EXPECT_EQ(readings.receiver.try_recv(), std::nullopt) << other;
    EXPECT_EQ(resumes.receiver.try_recv(), std::nullopt) << other;
  }
  DestroyWindow(window);
}

}  // namespace
}  // namespace orvane::win
