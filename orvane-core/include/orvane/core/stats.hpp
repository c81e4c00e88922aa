#pragma once

// System statistics: the raw counters of one reading and the figures kept between readings.

#include <cstdint>
#include <optional>

namespace orvane::core {

// One reading of the system's counters. CPU times are in 100-nanosecond units, `kernel`
// includes `idle`; memory in bytes; network in octets of the counted interfaces.
struct StatsCounters {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
  std::uint64_t total_phys = 0;
  std::uint64_t avail_phys = 0;
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  bool operator==(const StatsCounters&) const = default;
};

struct Stats {
  std::optional<std::uint64_t> net_down;  // bytes per second; none after the first sample
  std::optional<std::uint64_t> net_up;
  StatsCounters last;                   // the counters of the last sample
  std::uint64_t sampled_at_ms = 0;      // step time at which the last sample arrived
  std::uint64_t net_scale = 0;          // running maximum of net_down since the tool opened
  std::optional<std::uint8_t> cpu_pct;  // none after the first sample
  bool operator==(const Stats&) const = default;
};

// The figures after a first sample (prev none) or after a later one.
Stats next_stats(const std::optional<Stats>& prev, const StatsCounters& sample,
                 std::uint64_t now_ms);

}  // namespace orvane::core
