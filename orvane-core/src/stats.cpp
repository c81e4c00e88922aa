/*
 * Turns raw system counter samples into the stats panel's figures and drives sampling only while
 * the stats tool is shown. next_stats compares each sample with the previous one to get CPU share
 * and network rates. The rules functions request a sample and a tick one second later, and a
 * generation counter makes stale ticks do nothing.
 */
#include <algorithm>
#include <limits>

#include "rules.hpp"

namespace orvane::core {

namespace {

__extension__ using u128 = unsigned __int128;

std::uint64_t saturate(u128 v) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return v > kMax ? kMax : static_cast<std::uint64_t>(v);
}

// Gives bytes per second from two counter readings; for example, 5000 more bytes over 2000 ms
// gives 2500. A counter that went down, or zero elapsed time, gives 0.
std::uint64_t rate(std::uint64_t now, std::uint64_t before, std::uint64_t elapsed_ms) {
  if (elapsed_ms == 0) return 0;
  const std::uint64_t delta = now > before ? now - before : 0;
  return saturate(static_cast<u128>(delta) * 1000 / elapsed_ms);
}

}  // namespace

Stats next_stats(const std::optional<Stats>& prev, const StatsCounters& sample,
                 std::uint64_t now_ms) {
  Stats next;
  next.last = sample;
  next.sampled_at_ms = now_ms;
  // The first sample only records a baseline, so CPU and network stay unset.
  if (!prev) return next;

  const StatsCounters& p = prev->last;
  // The counters are read as they are; total wraps like the system's own counters, but busy
  // time saturates at 0 and the share at 100, so a reading that went backwards or an idle delta
  // above the total cannot show a wrapped figure.
  const std::uint64_t total = (sample.kernel - p.kernel) + (sample.user - p.user);
  const std::uint64_t idle = sample.idle - p.idle;
  const std::uint64_t busy = total > idle ? total - idle : 0;
  // Example: a total delta of 200 with an idle delta of 150 gives busy 50 and a share of 25
  // percent.
  next.cpu_pct =
      total == 0
          ? 0
          : static_cast<std::uint8_t>(std::min<u128>(static_cast<u128>(busy) * 100 / total, 100));

  const std::uint64_t elapsed = now_ms > prev->sampled_at_ms ? now_ms - prev->sampled_at_ms : 0;
  next.net_down = rate(sample.rx, p.rx, elapsed);
  next.net_up = rate(sample.tx, p.tx, elapsed);
  // The scale only grows, holding the largest download rate seen since this stats run began; the
  // upload rate does not feed it.
  next.net_scale = std::max(prev->net_scale, *next.net_down);
  return next;
}

namespace rules {

namespace {

bool shows_stats(const Surface& s) {
  return expanded_tool(s) == Tool::stats;
}

// Bumping the generation makes any tick already queued stale, so only the newest tick chain
// continues.
void schedule_tick(CoreState& state, Step& step) {
  step.effects.push_back(effect::SampleStats{});
  ++state.stats_gen;
  step.send_later(msg::StatsTick{state.stats_gen}, 1000);
}

}  // namespace

void stats_follow_up(const Surface& old_surface, CoreState& state, Step& step) {
  const bool was = shows_stats(old_surface);
  const bool is = shows_stats(state.surface);
  // Leaving stats bumps the generation to void the pending tick, and drops the stats so that a
  // later return starts from a fresh baseline.
  if (was && !is) {
    ++state.stats_gen;
    state.stats.reset();
  } else if (is && !was) {
    schedule_tick(state, step);
  }
}

void stats_tick(const Surface& old_surface, CoreState& state, std::uint32_t gen, Step& step) {
  // Only a tick of the current generation reschedules, so each live tick requests one sample and
  // one next tick.
  if (shows_stats(old_surface) && gen == state.stats_gen) schedule_tick(state, step);
}

void stats_sample(const Surface& old_surface, CoreState& state, const StatsCounters& counters,
                  Step& step) {
  // A sample that arrives after the panel closed is discarded.
  if (!shows_stats(old_surface)) return;
  state.stats = next_stats(state.stats, counters, step.now);
}

}  // namespace rules
}  // namespace orvane::core
