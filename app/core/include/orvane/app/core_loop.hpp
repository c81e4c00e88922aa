#pragma once

// The core thread: receives every CoreMsg, runs the step and carries out its effects, in
// their order, through a CoreHost.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/app/delayed_send.hpp"
#include "orvane/core/intent.hpp"
#include "orvane/core/settings.hpp"
#include "orvane/core/snapshot.hpp"
#include "orvane/core/state.hpp"
#include "orvane/core/stats.hpp"

namespace orvane::app {

// What the core needs of the application around it. The shell implements it with the
// framework; tests implement it with a recorder. Every call is made on the core thread, and
// none may block on the UI thread (post and return). Failures are the host's to drop: the
// core never retries and never rolls its state back.
class CoreHost {
 public:
  virtual ~CoreHost() = default;

  // Emits the event `event` with the JSON text `payload` to the window labelled `window`
  // ("glorn": "snapshot" and "cue"; "settings": "settings"). A missing window: nothing.
  virtual void emit(std::string_view window, std::string_view event, std::string payload) = 0;

  // Hands the glorn web view its memory-usage target: normal when `active`, low when not.
  // Runs on the UI thread; the core does not wait. No glorn window: nothing.
  virtual void set_memory_target(bool active) = 0;

  // Sends the media watcher its signal byte (0 toggle, 1 next, 2 prev); nothing when the
  // media command sender is not registered.
  virtual void media_command(core::MediaControl command) = 0;

  // The application data folder, or none when the platform cannot name it.
  virtual std::optional<std::filesystem::path> data_dir() = 0;

  // Applies changed settings to the shared state and the platform; called after each write
  // of settings.json.
  virtual void apply_settings(const core::Settings& settings) = 0;

  // Opens a path with the shell (a click on a download moment).
  virtual void shell_open(const std::string& path) = 0;

  // The rest have the platform's answer by default; tests replace them.

  // The user is busy, presenting or in quiet time: cues other than "done" stay silent.
  virtual bool user_busy();
  // One reading of the statistics counters; none when a reading fails.
  virtual std::optional<core::StatsCounters> read_stats();
  // The step's time, Unix milliseconds.
  virtual std::uint64_t now_ms();
};

// The latest published snapshot, shared with the command current_snapshot.
class LatestSnapshot {
 public:
  explicit LatestSnapshot(core::Snapshot first);
  void store(const core::Snapshot& snapshot);
  core::Snapshot load() const;

 private:
  mutable std::mutex mutex_;
  core::Snapshot snapshot_;
};

// The body of the core thread. Returns only when every sender of the channel is gone, which
// cannot happen while it holds `own_sender` (used for the scheduled messages and the
// statistics samples). `host` and `latest` are shared with the shell for the life of the
// process.
void core_loop(core::CoreState state, CoreReceiver receiver, CoreSender own_sender,
               std::shared_ptr<CoreHost> host, std::shared_ptr<LatestSnapshot> latest);

}  // namespace orvane::app
