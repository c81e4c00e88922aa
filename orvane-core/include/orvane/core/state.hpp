#pragma once

// The model that the core thread owns for the life of the process.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/intent.hpp"
#include "orvane/core/moment.hpp"
#include "orvane/core/records.hpp"
#include "orvane/core/settings.hpp"
#include "orvane/core/snapshot.hpp"
#include "orvane/core/stats.hpp"
#include "orvane/core/timer.hpp"

namespace orvane::core {

// The counters (moment_seq, timer_gen, stats_gen, privacy_seq) wrap; a scheduled message carries
// the value it was scheduled with and acts only while the counter still holds it.
struct CoreState {
  Surface surface = surface::Hidden{};
  Tool last_tool = Tool::now_playing;
  bool resting_peek = false;  // always !settings.invisible
  bool fullscreen = false;
  // The day's greeting peek shows until its HelloDone: the pointer watcher's PointerLeft, which
  // repeats while the pointer is away, must not cut it short. Cleared once the surface leaves it.
  bool greeting = false;
  // The greeting's peek and the current moment wait for the view's word that they are on screen
  // (msg::Shown) before their display time starts; until then a longer expiry stands in case the
  // word never comes.
  bool greeting_unpainted = false;
  std::optional<Moment> moment;
  bool moment_unpainted = false;
  std::vector<Moment> queue;  // highest priority first, at most 5
  std::uint32_t moment_seq = 0;
  std::optional<NowPlaying> media;
  std::optional<Timer> timer;
  std::uint32_t timer_gen = 0;
  std::optional<Stopwatch> stopwatch;
  std::optional<Stats> stats;
  std::uint32_t stats_gen = 0;
  std::optional<PrivacyApps> privacy;
  std::uint32_t privacy_seq = 0;
  Settings settings;
  std::optional<ClaudeWindow> claude_window;
  std::optional<std::uint8_t> battery_announced;
  std::optional<PowerStatus> last_power;
  std::optional<std::string> update_version;
  bool operator==(const CoreState&) const = default;
};

// The initial state for the settings loaded at start-up.
CoreState initial_state(const Settings& settings);

}  // namespace orvane::core
