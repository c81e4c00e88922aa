// Messages per second through the core's step, with the snapshot serialised whenever the step
// publishes one, as the core thread does; and the size of a typical snapshot.
//
//   <build>/bin/core_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvane/core/msg.hpp"
#include "orvane/core/snapshot_json.hpp"
#include "orvane/core/state.hpp"
#include "orvane/core/step.hpp"

namespace {

using namespace orvane::core;

constexpr std::uint64_t kStart = 1'750'000'000'000;

// Runs one step and serialises what it publishes; the bytes written.
std::size_t run(CoreState& state, const CoreMsg& m, std::uint64_t now, std::string& buffer) {
  std::size_t bytes = 0;
  for (const auto& e : step(state, m, now)) {
    if (const auto* s = std::get_if<effect::Snapshot>(&e)) {
      buffer.clear();
      append_snapshot_json(buffer, s->snapshot);
      bytes += buffer.size();
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  return bytes;
}

NowPlaying song() {
  NowPlaying np;
  np.title = "A Song With a Reasonably Long Title";
  np.artist = "Some Artist";
  np.playing = true;
  np.art = 3;
  np.can_toggle = np.can_next = np.can_prev = true;
  np.timeline = Timeline{42'000, 215'000, kStart};
  return np;
}

StatsCounters counters(std::uint64_t i) {
  return StatsCounters{i * 7'000'000,           i * 9'000'000, i * 3'000'000, 16ull << 30,
                       (6ull << 30) + i * 4096, i * 120'000,   i * 9'000};
}

// One round of the mix: a hook moment that shows and expires; the pointer entering and leaving;
// the stats tool open for a few ticks with their samples; the timer commands.
std::size_t round(CoreState& state, std::uint64_t& now, std::uint64_t& i, std::string& buffer,
                  std::size_t& messages) {
  std::size_t bytes = 0;
  auto send = [&](const CoreMsg& m) {
    now += 37;
    ++messages;
    bytes += run(state, m, now, buffer);
  };
  send(msg::Hook{"Build finished: 3 warnings", 0, true, HookColor::ok, HookIcon::check});
  send(msg::MomentDue{state.moment_seq});

  send(msg::Reveal{});
  send(msg::PointerLeft{});

  send(msg::Reveal{});
  send(msg::Intent{intent::Expand{}});
  send(msg::Intent{intent::SelectTool{Tool::stats}});
  for (int tick = 0; tick < 4; ++tick) {
    send(msg::StatsSample{counters(++i)});
    send(msg::StatsTick{state.stats_gen});
  }
  send(msg::Intent{intent::SelectTool{Tool::timers}});
  send(msg::Intent{intent::Timer{timer_cmd::Countdown{25 * 60 * 1000}}});
  send(msg::Intent{intent::Timer{timer_cmd::Pause{}}});
  send(msg::Intent{intent::Timer{timer_cmd::Resume{}}});
  send(msg::Intent{intent::Timer{timer_cmd::StopwatchStart{}}});
  send(msg::Intent{intent::Timer{timer_cmd::Lap{}}});
  send(msg::Intent{intent::Timer{timer_cmd::StopwatchReset{}}});
  send(msg::Intent{intent::Timer{timer_cmd::Cancel{}}});
  send(msg::PointerLeft{});
  return bytes;
}

CoreState fresh_state() {
  CoreState state = initial_state(Settings{});
  std::string buffer;
  step(state, msg::RestoreTimer{std::nullopt}, kStart);
  step(state, msg::Media{song()}, kStart);
  return state;
}

void BM_CoreMessageMix(benchmark::State& bench) {
  CoreState state = fresh_state();
  std::uint64_t now = kStart;
  std::uint64_t i = 0;
  std::string buffer;
  buffer.reserve(1024);
  std::size_t messages = 0;
  std::size_t bytes = 0;
  for (auto _ : bench) bytes += round(state, now, i, buffer, messages);
  bench.SetItemsProcessed(static_cast<std::int64_t>(messages));
  bench.counters["ns_per_msg"] = benchmark::Counter(
      static_cast<double>(messages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  bench.counters["json_bytes_per_msg"] =
      static_cast<double>(bytes) / static_cast<double>(messages ? messages : 1);
}
BENCHMARK(BM_CoreMessageMix);

// The glorn expanded on now playing with a running countdown, a stopwatch with laps and an
// application on the microphone.
Snapshot typical_snapshot() {
  CoreState state = fresh_state();
  std::uint64_t now = kStart;
  step(state, msg::Reveal{}, now);
  step(state, msg::Intent{intent::Expand{}}, now);
  step(state, msg::Intent{intent::Timer{timer_cmd::Countdown{10 * 60 * 1000}}}, now);
  step(state, msg::Intent{intent::Timer{timer_cmd::StopwatchStart{}}}, now);
  step(state, msg::Intent{intent::Timer{timer_cmd::Lap{}}}, now + 1500);
  step(state, msg::Intent{intent::Timer{timer_cmd::Lap{}}}, now + 9000);
  step(state, msg::Privacy{PrivacyApps{{"Zoom"}, {}}}, now);
  return core_snapshot(state);
}

void BM_SerializeTypicalSnapshot(benchmark::State& bench) {
  const Snapshot snap = typical_snapshot();
  std::string buffer;
  buffer.reserve(1024);
  for (auto _ : bench) {
    buffer.clear();
    append_snapshot_json(buffer, snap);
    benchmark::DoNotOptimize(buffer.data());
  }
  bench.counters["snapshot_bytes"] = static_cast<double>(buffer.size());
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * buffer.size()));
}
BENCHMARK(BM_SerializeTypicalSnapshot);

}  // namespace

BENCHMARK_MAIN();
