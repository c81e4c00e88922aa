// Smoke test of the Win32 readings: they answer, and the figures hang together.

#include "orvane/win/stats.hpp"

#include <gtest/gtest.h>

#include "orvane/win/clock.hpp"

namespace orvane::win {
namespace {

TEST(Win32Stats, ReadsConsistentCounters) {
  auto first = read_stats_counters();
  ASSERT_TRUE(first.has_value());
  EXPECT_GT(first->total_phys, 0u);
  EXPECT_LE(first->avail_phys, first->total_phys);
  EXPECT_GE(first->kernel, first->idle);  // kernel time includes idle time
  auto second = read_stats_counters();
  ASSERT_TRUE(second.has_value());
  EXPECT_GE(second->kernel + second->user, first->kernel + first->user);
  (void)user_busy();  // answers without failing, whatever the state
}

TEST(Win32Clock, NowIsUnixMilliseconds) {
  const auto now = now_ms();
  EXPECT_GT(now, 1'600'000'000'000u);  // after 2020
  EXPECT_LT(now, 4'100'000'000'000u);  // before 2100
}

}  // namespace
}  // namespace orvane::win
