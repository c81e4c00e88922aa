/*
 * Tests the stats tool in two parts. Opening the tool samples at once and then schedules a tick
 * each second. Leaving it drops the figures and ends the tick chain, and a failed read keeps the
 * last figures. next_stats arithmetic is checked for CPU percent, network rates and scale.
 * FakeMachine supplies counters to the harness sampler and advances them by fixed amounts on each
 * read.
 */
#include <gtest/gtest.h>

#include "harness.hpp"

namespace orvane::core::testing {
namespace {

constexpr std::uint64_t kGiB = 1073741824;

// A machine whose counters move on by a fixed amount per reading.
struct FakeMachine {
  // The fields are idle, kernel and user time, then two memory figures, then rx and tx; at 16 and
  // 10 GiB the snapshot reports 6 GiB used out of 16.
  StatsCounters c{1000, 5000, 3000, 16 * kGiB, 10 * kGiB, 0, 0};
  bool fail = false;
  std::optional<StatsCounters> read() {
    if (fail) return std::nullopt;
    // The counters are returned as they were before the bump, so the first read gives the initial
    // values.
    const StatsCounters now = c;
    c.idle += 750;  // per reading: 1000 of kernel+user, 250 busy
    c.kernel += 800;
    c.user += 200;
    c.rx += 2'000'000;
    c.tx += 3000;
    return now;
  }
};

struct StatsHarness : Harness {
  FakeMachine machine;
  StatsHarness() {
    // The sampler captures this, and the Reveal and Expand calls bring the surface to where
    // SelectTool takes effect.
    sampler = [this] { return machine.read(); };
    send(msg::Reveal{});
    send(intent::Expand{});
  }
};

TEST(Stats, OpeningTheToolSamplesAtOnceAndEverySecond) {
  StatsHarness h;
  const Effects open = h.send(intent::SelectTool{Tool::stats});
  EXPECT_TRUE(has<effect::SampleStats>(open));
  ASSERT_EQ(all_of<effect::SendLater>(open).size(), 1u);
  EXPECT_EQ(all_of<effect::SendLater>(open)[0].delay_ms, 1000u);

  // The immediate sample has no prior reading, so CPU and rates are null and the scale sits at its
  // floor of 1048576.
  h.advance(0);
  ASSERT_TRUE(h.snapshot().stats);
  EXPECT_EQ(*h.snapshot().stats, (SnapshotStats{std::nullopt, 6 * kGiB, 16 * kGiB, std::nullopt,
                                                std::nullopt, 1048576}));
  h.advance(1000);
  // After 1000 ms the CPU is 250 busy out of 1000, or 25; rx rose 2,000,000 in one second; and the
  // scale rises to fit the down rate.
  EXPECT_EQ(*h.snapshot().stats,
            (SnapshotStats{25, 6 * kGiB, 16 * kGiB, 2'000'000, 3000, 2'000'000}));
  h.advance(5000);
  // A steady load keeps the CPU at 25 across later ticks.
  EXPECT_EQ(h.snapshot().stats->cpu_pct, 25);
}

TEST(Stats, LeavingTheToolDropsTheFiguresAndEndsTheTicks) {
  StatsHarness h;
  h.send(intent::SelectTool{Tool::stats});
  h.advance(2000);
  ASSERT_EQ(h.snapshot().stats->net_scale, 2'000'000u);
  // Keeping the old generation lets the test send a tick that matches the ended chain and confirm
  // it is ignored.
  const std::uint32_t gen = h.state.stats_gen;
  h.send(intent::SelectTool{Tool::timers});
  EXPECT_FALSE(h.state.stats);
  EXPECT_TRUE(h.send(msg::StatsSample{{1, 2, 3, 4, 5, 6, 7}}).empty());
  EXPECT_TRUE(h.send(msg::StatsTick{gen}).empty());
  h.clear_log();
  h.advance(10000);
  EXPECT_FALSE(has<effect::SampleStats>(h.log)) << "the tick chain ended";

  // Reopening starts over: null rates and the scale back at its floor.
  h.machine.c.rx = 0;
  h.send(intent::SelectTool{Tool::stats});
  h.advance(0);
  EXPECT_EQ(h.snapshot().stats->net_down, std::nullopt);
  EXPECT_EQ(h.snapshot().stats->net_scale, 1048576u);

  // Leaving by collapse or full screen stops it too.
  h.send(msg::Fullscreen{true});
  EXPECT_FALSE(h.state.stats);
}

TEST(Stats, AFailedReadKeepsTheLastFiguresAndTheChainGoesOn) {
  StatsHarness h;
  h.send(intent::SelectTool{Tool::stats});
  h.advance(1000);
  const auto before = h.snapshot().stats;
  h.machine.fail = true;
  h.advance(1000);
  // A failed read leaves the published figures as they were, and the next tick still fires and
  // recovers them.
  EXPECT_EQ(h.snapshot().stats, before);
  h.machine.fail = false;
  h.advance(1000);
  EXPECT_NE(h.snapshot().stats, before);
}

TEST(Stats, Arithmetic) {
  struct Case {
    const char* name;
    StatsCounters prev, next;
    std::uint64_t elapsed_ms;
    std::uint8_t cpu;
    std::uint64_t down, up;
  };
  const std::vector<Case> cases = {
      {"half busy",
       {100, 1000, 1000, 0, 0, 0, 0},
       {150, 1060, 1040, 0, 0, 3000, 10},
       1500,
       50,
       2000,
       6},
      {"idle above the total saturates at 0",
       {0, 0, 0, 0, 0, 0, 0},
       {30, 10, 0, 0, 0, 0, 0},
       1000,
       0,
       0,
       0},
      {"no time passed", {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 500, 500}, 0, 0, 0, 0},
      {"fully busy", {0, 0, 0, 0, 0, 0, 0}, {0, 70, 30, 0, 0, 0, 0}, 1000, 100, 0, 0},
      {"counters that went back give 0",
       {0, 0, 0, 0, 0, 900, 900},
       {0, 0, 0, 0, 0, 100, 100},
       1000,
       0,
       0,
       0},
      {"huge rates do not wrap", {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, ~0ull, 0}, 1, 0, ~0ull, 0},
  };
  for (const auto& c : cases) {
    // The first call has no prior stats, so CPU and rates are null however the counters look.
    const Stats first = next_stats(std::nullopt, c.prev, 5000);
    EXPECT_EQ(first.cpu_pct, std::nullopt);
    EXPECT_EQ(first.net_down, std::nullopt);
    const Stats s = next_stats(first, c.next, 5000 + c.elapsed_ms);
    EXPECT_EQ(s.cpu_pct, c.cpu) << c.name;
    EXPECT_EQ(s.net_down, c.down) << c.name;
    EXPECT_EQ(s.net_up, c.up) << c.name;
    // In every case the scale equals the down rate, including 0.
    EXPECT_EQ(s.net_scale, c.down) << c.name;
  }
}

}  // namespace
}  // namespace orvane::core::testing
