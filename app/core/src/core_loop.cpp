#include "orvane/app/core_loop.hpp"

#include <exception>
#include <string>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>

#include "orvane/app/settings_file.hpp"
#include "orvane/app/state_file.hpp"
#include "orvane/core/settings_json.hpp"
#include "orvane/core/snapshot_json.hpp"
#include "orvane/core/step.hpp"
#include "orvane/win/clock.hpp"
#include "orvane/win/stats.hpp"
#include "orvane/win/thread.hpp"

namespace orvane::app {

bool CoreHost::user_busy() {
  return win::user_busy();
}

std::optional<core::StatsCounters> CoreHost::read_stats() {
  return win::read_stats_counters();
}

std::uint64_t CoreHost::now_ms() {
  return win::now_ms();
}

namespace {

std::unique_lock<std::mutex> lock_or_stop(std::mutex& mutex) {
  try {
    return std::unique_lock<std::mutex>(mutex);
  } catch (const std::system_error&) {
    fatal("failed to lock the latest snapshot");
  }
}

std::string quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  out.append(name);  // cue names are our own ASCII words
  out.push_back('"');
  return out;
}

struct Runner {
  CoreHost& host;
  LatestSnapshot& latest;
  const CoreSender& own_sender;
  DelayedSends& later;

  void operator()(const core::effect::Snapshot& e) const {
    latest.store(e.snapshot);
    host.emit("glorn", "snapshot", core::serialize_snapshot(e.snapshot));
  }
  void operator()(const core::effect::Cue& e) const {
    // "done" ends a timer the user is waiting for: it plays even in quiet time.
    if (e.cue != core::Cue::done && host.user_busy()) return;
    host.emit("glorn", "cue", quoted(core::cue_name(e.cue)));
  }
  void operator()(const core::effect::Active& e) const { host.set_memory_target(e.active); }
  void operator()(const core::effect::MediaCommand& e) const { host.media_command(e.command); }
  void operator()(const core::effect::StoreSettings& e) const {
    if (const auto dir = host.data_dir()) {
      (void)store_settings_file(*dir, e.settings);  // dropped: the next change writes it whole
    }
    host.apply_settings(e.settings);
    host.emit("settings", "settings", core::settings_compact_json(e.settings));
  }
  void operator()(const core::effect::StoreTimer& e) const {
    store_timer(host.data_dir(), e.timer);
  }
  void operator()(const core::effect::SampleStats&) const {
    // A failed reading sends nothing; the tick chain goes on without this sample.
    if (auto counters = host.read_stats()) {
      (void)own_sender.send(core::msg::StatsSample{*counters});
    }
  }
  void operator()(const core::effect::Open& e) const { host.shell_open(e.path); }
  void operator()(const core::effect::SendLater& e) const { later.schedule(e.msg, e.delay_ms); }
};

}  // namespace

LatestSnapshot::LatestSnapshot(core::Snapshot first) : snapshot_(std::move(first)) {}

void LatestSnapshot::store(const core::Snapshot& snapshot) {
  core::Snapshot copy = snapshot;  // copied outside the lock: readers wait only for the swap
  auto lock = lock_or_stop(mutex_);
  std::swap(snapshot_, copy);
}

core::Snapshot LatestSnapshot::load() const {
  auto lock = lock_or_stop(mutex_);
  return snapshot_;
}

void core_loop(core::CoreState state, CoreReceiver receiver, CoreSender own_sender,
               std::shared_ptr<CoreHost> host, std::shared_ptr<LatestSnapshot> latest) {
  // Never destroyed in the program (this thread runs until the process ends); where the loop does
  // return, its thread is joined before what it sends to is gone.
  DelayedSends later(own_sender);
  const Runner run{*host, *latest, own_sender, later};
  // Nothing in the step or the effects throws in normal operation; should something, the
  // model is gone with the thread, so the process stops with the reason instead of aborting.
  try {
    while (auto msg = receiver.recv()) {
      const std::uint64_t now = host->now_ms();
      const auto counters =
          std::tie(state.moment_seq, state.timer_gen, state.stats_gen, state.privacy_seq);
      const auto before =
          std::make_tuple(state.moment_seq, state.timer_gen, state.stats_gen, state.privacy_seq);
      for (const auto& effect : core::step(state, *msg, now)) std::visit(run, effect);
      // A counter that moved on voids what was scheduled under its old value.
      if (counters != before) {
        later.drop_if([&](const core::CoreMsg& m) { return !still_due(m, state); });
      }
    }
  } catch (const std::exception& e) {
    fatal(std::string("core thread stopped: ") + e.what());
  }
}

}  // namespace orvane::app
