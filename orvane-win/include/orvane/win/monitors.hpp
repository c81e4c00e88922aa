#pragma once

// The connected monitors and the choice of the glorn's monitor. Coordinates are physical
// pixels of the virtual screen; `scale` is the effective DPI / 96.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::win {

struct MonitorInfo {
  std::string name;  // device name, e.g. "\\.\DISPLAY1" on Windows, the RandR output on Linux
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  double scale = 1.0;
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

struct MonitorRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  double scale = 1.0;
  bool operator==(const MonitorRect&) const = default;
};

// Every monitor whose information can be read: the primary first, the others in the order
// the system enumerates them.
std::vector<MonitorInfo> list_monitors();

// The monitor named exactly `name` (case-sensitive), else the primary monitor; none only
// when not even the primary monitor can be read. Free of state; callable from any thread.
std::optional<MonitorRect> monitor_by_name(const std::optional<std::string>& name);

}  // namespace orvane::win
