#pragma once

#include <windows.h>

#include <string>

namespace orvane::win {

// szDevice up to its terminating zero (at most 32 units), unpaired units as U+FFFD.
std::string device_name(const MONITORINFOEXW& info);

// Effective horizontal DPI / 96; 1.0 when the query fails.
double monitor_scale(HMONITOR monitor);

}  // namespace orvane::win
