/*
 * Lists the display monitors and resolves a monitor name to its rectangle. list_monitors gathers
 * handles through EnumDisplayMonitors, then reads each with GetMonitorInfoW into a MonitorInfo
 * with its name, bounds, DPI scale and primary flag, skipping handles that fail. The result is
 * sorted so the primary comes first. monitor_by_name falls back to the primary monitor when no
 * name is given or none matches.
 */
#include "orvane/win/monitors.hpp"

#include <windows.h>
// after windows.h
#include <shellscalingapi.h>

#include "common/rules.hpp"
#include "orvane/win/text.hpp"
#include "win32/monitor_info.hpp"

namespace orvane::win {

namespace {

BOOL CALLBACK collect_monitor_handle(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  // data is the address of list_monitors' handle vector; returning TRUE lets enumeration go on to
  // the next monitor.
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  return TRUE;
}

// Gives the next handle's information, passing over handles that cannot be read.
std::optional<MonitorInfo> next_monitor_info(std::vector<HMONITOR>::const_iterator& at,
                                             std::vector<HMONITOR>::const_iterator end) {
  while (at != end) {
    HMONITOR monitor = *at++;
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    // A failed read skips to the next handle instead of ending the list, because list_monitors
    // stops at the first nullopt.
    if (!GetMonitorInfoW(monitor, &info)) continue;
    const RECT& r = info.rcMonitor;
    return MonitorInfo{device_name(info),
                       r.left,
                       r.top,
                       r.right,
                       r.bottom,
                       monitor_scale(monitor),
                       (info.dwFlags & MONITORINFOF_PRIMARY) != 0};
  }
  return std::nullopt;
}

}  // namespace

std::string device_name(const MONITORINFOEXW& info) {
  std::size_t length = 0;
  while (length < CCHDEVICENAME && info.szDevice[length] != L'\0') ++length;
  return wide_to_utf8({info.szDevice, length});
}

double monitor_scale(HMONITOR monitor) {
  UINT x = 96;
  UINT y = 96;
  // A failed query leaves the scale at 1.0; a monitor at 144 DPI gives 144 / 96 = 1.5.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y))) x = 96;
  return x / 96.0;
}

std::vector<MonitorInfo> list_monitors() {
  std::vector<HMONITOR> handles;
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor_handle, reinterpret_cast<LPARAM>(&handles));
  std::vector<MonitorInfo> out;
  auto at = handles.cbegin();
  while (std::optional<MonitorInfo> info = next_monitor_info(at, handles.cend())) {
    out.push_back(std::move(*info));
  }
  sort_primary_first(out);
  return out;
}

std::optional<MonitorRect> monitor_by_name(const std::optional<std::string>& name) {
  if (name) {
    std::vector<MonitorInfo> monitors = list_monitors();
    if (const MonitorInfo* m = find_monitor_named(monitors, *name)) return rect_of(*m);
  }
  // Reached with no name or no match; MONITOR_DEFAULTTOPRIMARY makes the result the primary
  // monitor.
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  // The plain MONITORINFO is enough here because no device name is needed.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(primary, &info)) return std::nullopt;
  const RECT& r = info.rcMonitor;
  return MonitorRect{r.left, r.top, r.right, r.bottom, monitor_scale(primary)};
}

}  // namespace orvane::win
