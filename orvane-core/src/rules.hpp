#pragma once

// The rules that one step of the core runs. Each takes the new state and the step's context
// (its time, cue list and effect list), changes the state and appends cues and effects.

#include <cstdint>
#include <limits>
#include <vector>

#include "orvane/core/msg.hpp"
#include "orvane/core/state.hpp"

namespace orvane::core::rules {

struct Step {
  std::uint64_t now = 0;
  std::vector<Cue> cues;
  std::vector<CoreEffect> effects;
  // A restored timer is stored even when it ended within the same step: the timer is none
  // before and after, yet the file still holds the spent one.
  bool store_timer = false;
  // show_moment ran in this step.
  bool showed_moment = false;

  void cue(Cue c) { cues.push_back(c); }
  void send_later(CoreMsg msg, std::uint64_t delay_ms) {
    effects.push_back(effect::SendLater{std::move(msg), delay_ms});
  }
};

// Durations and times near the top of 64 bits come from outside (a countdown request, a stored
// timer); they saturate rather than wrap into the past.
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}
inline std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

// The greeting's peek shows this long once the view has drawn it.
inline constexpr std::uint64_t kHelloMs = 1400;
// How much longer than its own time a greeting or moment waits for the view's word that it is on
// screen: a view that never says so (stalled, gone) holds it no longer than that.
inline constexpr std::uint64_t kPaintGraceMs = 3000;

Surface resting_surface(const CoreState& state);

// Surface
void reveal(CoreState& state);
void reveal_press(CoreState& state);
void open_glorn(CoreState& state, Step& step);
void to_resting(CoreState& state, Step& step);
void select_tool(CoreState& state, Tool tool, Step& step);
void greeting(CoreState& state, bool first_today, Step& step);
void hello_done(CoreState& state);
void shown(CoreState& state, msg::Painted what, Step& step);
void fullscreen(CoreState& state, bool on);
void set_invisible(CoreState& state, bool on);

// Moments
void push_moment(CoreState& state, Moment moment, Step& step);
void show_moment(CoreState& state, Moment moment, Step& step);
std::uint64_t display_ms(const Moment& moment);
void show_next_moment(CoreState& state, Step& step);
void merge_downloads_moment(Moment& moment, std::uint32_t n);
void cap_moment_queue(CoreState& state);
void moment_due(CoreState& state, std::uint32_t seq, Step& step);
void hover_moment(CoreState& state, bool over, Step& step);
void click_moment(CoreState& state, Step& step);
void fullscreen_purge(CoreState& state);
void power(CoreState& state, const PowerStatus& p, Step& step);
void download(CoreState& state, const DownloadDone& d, Step& step);
void hook(CoreState& state, const msg::Hook& h, Step& step);
void claude_usage(CoreState& state, const msg::ClaudeUsage& u, Step& step);
void update_ready(CoreState& state, const std::string& version, Step& step);

// Timers
void start_paused_timer(CoreState& state, Step& step);
void advance_pomodoro(CoreState& state, Step& step);
void timer_command(CoreState& state, const TimerCommand& command, Step& step);
void timer_due(CoreState& state, std::uint32_t gen, Step& step);
void resumed(CoreState& state, Step& step);
void restore_timer(CoreState& state, const std::optional<Timer>& timer, Step& step);

// Statistics
void stats_follow_up(const Surface& old_surface, CoreState& state, Step& step);
void stats_tick(const Surface& old_surface, CoreState& state, std::uint32_t gen, Step& step);
void stats_sample(const Surface& old_surface, CoreState& state, const StatsCounters& counters,
                  Step& step);

}  // namespace orvane::core::rules
