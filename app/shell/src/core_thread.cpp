/*
 * Runs the core's message loop on a thread of its own. Each received message goes through
 * core::step with the current time, and each effect it returns is carried out in order by the
 * Effects visitor. The visitor writes settings and state files, emits cues, sends media commands
 * and stats samples, and schedules delayed messages back into the same channel through own. The
 * loop ends once recv yields nothing.
 */
#include "orvane/shell/core_thread.hpp"

#include <chrono>
#include <thread>

#include "orvane/core/json_read.hpp"
#include "orvane/core/settings_json.hpp"
#include "orvane/core/step.hpp"
#include "orvane/core/timer_json.hpp"
#include "orvane/shell/core_host.hpp"
#include "orvane/shell/host_files.hpp"
#include "orvane/win/clock.hpp"
#include "orvane/win/shell.hpp"
#include "orvane/win/stats.hpp"
#include "orvane/win/thread.hpp"

namespace orvane::app {

// Absent or unparsable text starts from an empty object. nullopt means nothing to write, which
// happens only when text existed and the timer left it unchanged; an absent file always gets text.
std::optional<std::string> state_file_with_timer(const std::optional<std::string>& stored,
                                                 const std::optional<core::Timer>& timer) {
  core::json::Value before = core::json::Value::object();
  if (stored) {
    if (auto parsed = core::json::parse_json(*stored)) before = std::move(parsed.value());
  }
  core::json::Value after = core::state_with_timer(before, timer);
  if (stored && after == before) return std::nullopt;
  return after.dump();
}

namespace {

void delayed_send(core::CoreMsg msg, std::uint64_t delay_ms, Sender<core::CoreMsg> tx) {
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  tx.send(std::move(msg));  // the channel being gone only drops the message
}

struct Effects {
  fw::App& app;
  ShellCoreHost& host;
  Sender<core::CoreMsg>& own;

  void operator()(const core::effect::Snapshot& e) { host.publish_snapshot(e.snapshot); }
  void operator()(const core::effect::Cue& e) {
    // Cues other than done are skipped while the user is busy.
    if (e.cue != core::Cue::done && win::user_busy()) return;
    host.emit_cue(e.cue);
  }
  void operator()(const core::effect::Active& e) { host.set_active(e.active); }
  void operator()(const core::effect::MediaCommand& e) { host.media_command(e.command); }
  void operator()(const core::effect::StoreSettings& e) {
    if (auto dir = app.app_data_dir()) {
      (void)replace_file(*dir / "settings.json", core::settings_pretty_json(e.settings));
    }
    host.settings_stored(e.settings);
  }
  void operator()(const core::effect::StoreTimer& e) {
    // The lock is taken before reading, so view_ready's greeting rewrite and this timer write
    // cannot lose each other's keys.
    auto lock = lock_state_file();
    auto dir = app.app_data_dir();
    if (!dir) return;
    if (auto text = state_file_with_timer(read_file_text(*dir / "state.json"), e.timer)) {
      write_state_file(*dir, *text);
    }
  }
  void operator()(const core::effect::SampleStats&) {
    // The sample comes back as a message, handled by a later turn of this same loop.
    if (auto counters = win::read_stats_counters()) own.send(core::msg::StatsSample{*counters});
  }
  void operator()(const core::effect::Open& e) { win::shell_open(e.path); }
  void operator()(const core::effect::SendLater& e) {
    // Each delayed message gets its own detached thread that sleeps and then sends on a copy of
    // own.
    spawn_detached([msg = e.msg, delay = e.delay_ms, tx = own]() mutable {
      delayed_send(std::move(msg), delay, std::move(tx));
    });
  }
};

}  // namespace

void start_core_thread(fw::App app, core::CoreState state, Receiver<core::CoreMsg> receiver,
                       Sender<core::CoreMsg> own_sender,
                       std::shared_ptr<Guarded<core::Snapshot>> latest_snapshot) {
  spawn_owned([app = std::move(app), state = std::move(state), rx = std::move(receiver),
               own = std::move(own_sender), latest = std::move(latest_snapshot)]() mutable {
    ShellCoreHost host(app, latest);
    // Effects holds references to app, host and own, all of which live in this lambda for as long
    // as the loop runs.
    Effects effects{app, host, own};
    while (auto msg = rx.recv()) {
      auto list = core::step(state, *msg, win::now_ms());
      for (const auto& effect : list) std::visit(effects, effect);
    }
  });
}

}  // namespace orvane::app
