#pragma once

// The Linux host's statistics come from /proc; the parsing is kept apart from the file reads
// so that it is tested with fixed texts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace orvane::win::proc {

struct CpuTimes {
  std::uint64_t idle = 0;    // 100 ns units, like GetSystemTimes
  std::uint64_t kernel = 0;  // includes idle, like GetSystemTimes
  std::uint64_t user = 0;
};

// The aggregate "cpu" line of /proc/stat; `ticks_per_second` is sysconf(_SC_CLK_TCK).
std::optional<CpuTimes> parse_stat(std::string_view text, std::uint64_t ticks_per_second);

struct Memory {
  std::uint64_t total = 0;  // bytes
  std::uint64_t available = 0;
};

// MemTotal and MemAvailable of /proc/meminfo.
std::optional<Memory> parse_meminfo(std::string_view text);

struct Octets {
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
};

// Sums the received and sent bytes of the interfaces in /proc/net/dev that `counted` accepts.
std::optional<Octets> parse_net_dev(std::string_view text,
                                    const std::function<bool(std::string_view)>& counted);

}  // namespace orvane::win::proc
