/*
 * Checks the parsing of /proc text into the units and totals that the Windows counters use: CPU
 * times, memory in bytes, and interface byte sums with a filter, including the text that must be
 * refused. It also reads the live machine and checks that now_ms stays close to the system clock.
 */
#include "orvane/win/stats.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "linux/proc_stats.hpp"
#include "orvane/win/clock.hpp"

namespace orvane::win {
namespace {

TEST(ProcStats, CpuTimesInTheUnitsOfGetSystemTimes) {
  const char* stat =
      "cpu  100 20 30 400 50 6 7 8 9 10\n"
      "cpu0 1 2 3 4 5 6 7 8 9 10\n"
      "intr 12345\n";
  // At 100 ticks per second one tick is 10 ms, which is 100000 intervals of 100 ns.
  auto t = proc::parse_stat(stat, 100);  // 100 ticks per second: one tick is 100000 * 100 ns
  ASSERT_TRUE(t.has_value());
  // Idle is idle plus iowait: 400 + 50.
  EXPECT_EQ(t->idle, (400u + 50u) * 100000u);
  // Kernel is system, irq, softirq and steal plus idle (30 + 6 + 7 + 8 + 400 + 50), because
  // GetSystemTimes counts idle inside kernel time. User is user plus nice, and the last two fields
  // are left out.
  EXPECT_EQ(t->kernel, (30u + 6u + 7u + 8u + 400u + 50u) * 100000u);
  EXPECT_EQ(t->user, (100u + 20u) * 100000u);
  // Text without the aggregate cpu line gives none, and so does a field that is not a number.
  EXPECT_FALSE(proc::parse_stat("cpu0 1 2 3 4\n", 100).has_value());
  EXPECT_FALSE(proc::parse_stat("cpu  1 x 3 4\n", 100).has_value());
}

TEST(ProcStats, MemoryInBytes) {
  auto m = proc::parse_meminfo(
      "MemTotal:       16303856 kB\nMemFree:  1 kB\n"
      "MemAvailable:    9000000 kB\n");
  ASSERT_TRUE(m.has_value());
  // kB values are multiplied by 1024.
  EXPECT_EQ(m->total, 16303856ull * 1024);
  EXPECT_EQ(m->available, 9000000ull * 1024);
  // Without MemAvailable the parse fails.
  EXPECT_FALSE(proc::parse_meminfo("MemTotal: 5 kB\n").has_value());
}

TEST(ProcStats, SumsTheCountedInterfaces) {
  const char* dev =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo: 5000 10 0 0 0 0 0 0 5000 10 0 0 0 0 0 0\n"
      "  eth0:1000 2 0 0 0 0 0 0 300 4 0 0 0 0 0 0\n"
      " wlan0: 20 1 0 0 0 0 0 0 7 1 0 0 0 0 0 0\n";
  // With lo filtered out, rx is 1000 + 20 = 1020 and tx is 300 + 7 = 307. eth0 has no space after
  // its colon and is still read.
  auto all_but_lo = proc::parse_net_dev(dev, [](std::string_view n) { return n != "lo"; });
  ASSERT_TRUE(all_but_lo.has_value());
  EXPECT_EQ(all_but_lo->rx, 1020u);
  EXPECT_EQ(all_but_lo->tx, 307u);
  auto none = proc::parse_net_dev(dev, [](std::string_view) { return false; });
  ASSERT_TRUE(none.has_value());  // no counted interface: zero, not a failure
  EXPECT_EQ(none->rx, 0u);
  // Empty text gives none, unlike a filter that counts nothing, which gives zero.
  EXPECT_FALSE(proc::parse_net_dev("", [](std::string_view) { return true; }).has_value());
}

TEST(ProcStats, ReadsThisMachine) {
  auto c = read_stats_counters();
  ASSERT_TRUE(c.has_value());
  EXPECT_GT(c->total_phys, 0u);
  EXPECT_LE(c->avail_phys, c->total_phys);
  // Kernel time includes idle time, so it is at least the idle time.
  EXPECT_GE(c->kernel, c->idle);
  EXPECT_FALSE(user_busy());
  const auto now = now_ms();
  const auto sys =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  // The subtraction is unsigned, so a now_ms ahead of the system clock wraps to a huge value and
  // fails as well.
  EXPECT_LE(sys - now, 1000u);
}

}  // namespace
}  // namespace orvane::win
