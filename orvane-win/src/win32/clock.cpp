/*
 * Returns wall-clock milliseconds since the Unix epoch, read from the system's precise file time.
 */
#include "orvane/win/clock.hpp"

#include <windows.h>

namespace orvane::win {

std::uint64_t now_ms() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in FILETIME ticks
  // Ticks are 100 ns, so 10000 of them make a millisecond; a time before 1970 gives 0.
  return ticks < kUnixEpoch ? 0 : (ticks - kUnixEpoch) / 10000;
}

}  // namespace orvane::win
