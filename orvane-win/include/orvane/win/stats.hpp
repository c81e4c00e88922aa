#pragma once

// The system readings behind the stats tool, and whether the user wants no sounds now.

#include <optional>

#include "orvane/core/stats.hpp"

namespace orvane::win {

// CPU times (100 ns units, kernel including idle), physical memory and the octets of the
// hardware interfaces that are up. None when any of the three readings fails.
std::optional<core::StatsCounters> read_stats_counters();

// True while the user is busy, presenting or in quiet time, when cues other than "done" stay
// silent. False when the state cannot be read (and always on the Linux host).
bool user_busy();

}  // namespace orvane::win
