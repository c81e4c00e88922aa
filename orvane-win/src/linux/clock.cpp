/*
 * Gives wall-clock milliseconds since the Unix epoch, or 0 when the clock call fails or reads
 * before the epoch.
 */
#include "orvane/win/clock.hpp"

#include <time.h>

namespace orvane::win {

std::uint64_t now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace orvane::win
