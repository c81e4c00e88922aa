/*
 * Applies the countdown, pomodoro and stopwatch rules to CoreState. A running timer schedules a
 * TimerDue that carries the current state.timer_gen, and timer_due acts only while that number
 * still matches. For that reason every pause, cancel, restart and phase end bumps timer_gen, which
 * voids older deliveries. When a timer ends, advance_pomodoro clears it, either starts the next
 * break at once or leaves the next focus paused, and pushes a critical moment. resumed and
 * restore_timer recheck a running timer against the clock. Stopwatch time is elapsed_ms plus,
 * while running, the time since started_at_ms.
 */
#include <string>

#include "rules.hpp"

namespace orvane::core {

namespace {

// 5 becomes "05" and 42 stays "42"; values of 100 or more are left as they are.
std::string two_digits(std::uint64_t n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

// Hours appear only when nonzero, and partial seconds are dropped. For example, 3725000 ms gives
// 1:02:05 and 65000 ms gives 1:05, with the minutes not padded.
std::string duration_text(std::uint64_t ms) {
  const std::uint64_t hours = ms / 3600000;
  const std::uint64_t minutes = (ms / 60000) % 60;
  const std::uint64_t seconds = (ms / 1000) % 60;
  if (hours > 0)
    return std::to_string(hours) + ":" + two_digits(minutes) + ":" + two_digits(seconds);
  return std::to_string(minutes) + ":" + two_digits(seconds);
}

namespace rules {

namespace {

std::uint64_t phase_length(const Settings& settings, PomodoroPhase phase) {
  const PomodoroLengths& l = settings.pomodoro;
  const std::uint32_t minutes = phase == PomodoroPhase::focus         ? l.focus_min
                                : phase == PomodoroPhase::short_break ? l.short_break_min
                                                                      : l.long_break_min;
  // The widening happens before the multiply, so a large u32 minute count cannot overflow; 25
  // minutes gives 1500000 ms.
  return std::uint64_t{minutes} * 60000;
}

void schedule_due(CoreState& state, std::uint64_t delay_ms, Step& step) {
  // The bump comes first so that the message carries the new value and every earlier pending
  // TimerDue stops matching.
  ++state.timer_gen;
  step.send_later(msg::TimerDue{state.timer_gen}, delay_ms);
}

void start_running(CoreState& state, std::uint64_t length, std::optional<Pomodoro> pomodoro,
                   Step& step) {
  // total_ms keeps the full length for the detail text that is shown when the timer ends.
  state.timer = Timer{Until{sat_add(step.now, length)}, length, pomodoro};
  schedule_due(state, length, step);
}

// The next phase, paused at its full length, then started at once.
void run_phase(CoreState& state, Pomodoro next, Step& step) {
  // Setting the timer to Paused and then calling start_paused_timer reuses the one path that
  // computes the end time and schedules TimerDue.
  const std::uint64_t length = phase_length(state.settings, next.phase);
  state.timer = Timer{Paused{length}, length, next};
  start_paused_timer(state, step);
}

// Counts the finished focus, and every fourth one earns a long break: focus_done 3 gives n 4 and a
// long break, while 0 gives 1 and a short break. n is carried as the break's focus_done.
Pomodoro break_after_focus(std::uint32_t focus_done) {
  const std::uint32_t n = focus_done + 1;
  return Pomodoro{n % 4 == 0 ? PomodoroPhase::long_break : PomodoroPhase::short_break, n};
}

// Both callers ensure state.timer is set before calling. A paused timer needs nothing. A time
// already past (missed during sleep) ends the timer now; otherwise the timer is rescheduled for
// the time left, and that also voids the old TimerDue.
void recheck(CoreState& state, Step& step) {
  const auto* until = std::get_if<Until>(&state.timer->run);
  if (!until) return;
  if (step.now >= until->ends_at_ms) {
    advance_pomodoro(state, step);
  } else {
    schedule_due(state, until->ends_at_ms - step.now, step);
  }
}

std::uint64_t stopwatch_total(const Stopwatch& sw, std::uint64_t now) {
  // A paused stopwatch keeps its whole total in elapsed_ms.
  if (!sw.started_at_ms) return sw.elapsed_ms;
  return sat_add(sw.elapsed_ms, sat_sub(now, *sw.started_at_ms));
}

}  // namespace

// Does nothing without a timer or when the timer is already running, so a second Resume does not
// reschedule.
void start_paused_timer(CoreState& state, Step& step) {
  if (!state.timer) return;
  const auto* paused = std::get_if<Paused>(&state.timer->run);
  if (!paused) return;
  const std::uint64_t left = paused->left_ms;
  state.timer->run = Until{sat_add(step.now, left)};
  schedule_due(state, left, step);
}

void advance_pomodoro(CoreState& state, Step& step) {
  if (!state.timer) return;
  // The timer is copied because state.timer is then cleared or replaced, while the rest of the
  // function still reads the ended phase.
  const Timer ended = *state.timer;
  state.timer.reset();
  // The phase is over, so every TimerDue scheduled for it is void. Without this a break that
  // ended early (resume from sleep) would leave its own TimerDue valid, and that would end the
  // paused focus that follows it before it ever ran.
  ++state.timer_gen;

  std::string text;
  std::string detail;
  // A plain countdown leaves no timer behind.
  if (!ended.pomodoro) {
    text = "Time's up.";
    detail = duration_text(ended.total_ms);
  } else if (ended.pomodoro->phase == PomodoroPhase::focus) {
    const Pomodoro next = break_after_focus(ended.pomodoro->focus_done);
    text = next.phase == PomodoroPhase::long_break ? "Focus done. Take fifteen."
                                                   : "Focus done. Take five.";
    detail = duration_text(ended.total_ms);
    // The break starts running at once, and run_phase schedules its TimerDue with a fresh
    // generation.
    run_phase(state, next, step);
  } else {
    // After a break, the focus waits paused at full length until Resume, keeping focus_done. The
    // detail stays empty.
    const std::uint64_t length = phase_length(state.settings, PomodoroPhase::focus);
    state.timer =
        Timer{Paused{length}, length, Pomodoro{PomodoroPhase::focus, ended.pomodoro->focus_done}};
    text = "Break over. Back to it.";
  }
  Moment m;
  m.kind = MomentKind::timer_done;
  m.priority = Priority::critical;
  m.text = std::move(text);
  m.detail = std::move(detail);
  // The moment is pushed after state.timer already holds the next phase.
  push_moment(state, std::move(m), step);
}

void timer_command(CoreState& state, const TimerCommand& command, Step& step) {
  // now is read once, so every branch uses the step's time.
  const std::uint64_t now = step.now;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, timer_cmd::Countdown>) {
          // Countdown and Pomodoro replace any current timer, and the schedule_due inside
          // start_running voids its pending TimerDue.
          start_running(state, c.ms, std::nullopt, step);
        } else if constexpr (std::is_same_v<C, timer_cmd::Pomodoro>) {
          start_running(state, phase_length(state.settings, PomodoroPhase::focus),
                        Pomodoro{PomodoroPhase::focus, 0}, step);
        } else if constexpr (std::is_same_v<C, timer_cmd::Pause>) {
          if (!state.timer) return;
          const auto* until = std::get_if<Until>(&state.timer->run);
          if (!until) return;
          // Stores the time left: with an end of 10000 and now at 7500, this gives Paused{2500}.
          // The bump below stops the pending TimerDue for the old end.
          state.timer->run = Paused{sat_sub(until->ends_at_ms, now)};
          ++state.timer_gen;
        } else if constexpr (std::is_same_v<C, timer_cmd::Resume>) {
          start_paused_timer(state, step);
        } else if constexpr (std::is_same_v<C, timer_cmd::Cancel>) {
          // The generation is bumped even when there was no timer.
          state.timer.reset();
          ++state.timer_gen;
        } else if constexpr (std::is_same_v<C, timer_cmd::Skip>) {
          // Skip applies only to a pomodoro and produces no moment. Skipping a focus counts it as
          // done, and skipping a break starts the focus running, unlike a natural end.
          if (!state.timer || !state.timer->pomodoro) return;
          const Pomodoro p = *state.timer->pomodoro;
          run_phase(state,
                    p.phase == PomodoroPhase::focus ? break_after_focus(p.focus_done)
                                                    : Pomodoro{PomodoroPhase::focus, p.focus_done},
                    step);
        } else if constexpr (std::is_same_v<C, timer_cmd::StopwatchStart>) {
          // Creates a running stopwatch at 0, or restarts a paused one; a running stopwatch is
          // left as it is.
          if (!state.stopwatch) {
            state.stopwatch = Stopwatch{now, 0, {}};
          } else if (!state.stopwatch->started_at_ms) {
            state.stopwatch->started_at_ms = now;
          }
        } else if constexpr (std::is_same_v<C, timer_cmd::StopwatchPause>) {
          if (!state.stopwatch) return;
          // The running span is folded into elapsed_ms before the start is cleared, so a second
          // pause adds nothing.
          state.stopwatch->elapsed_ms = stopwatch_total(*state.stopwatch, now);
          state.stopwatch->started_at_ms.reset();
        } else if constexpr (std::is_same_v<C, timer_cmd::StopwatchReset>) {
          state.stopwatch.reset();
        } else if constexpr (std::is_same_v<C, timer_cmd::Lap>) {
          if (!state.stopwatch) return;
          // Each lap stores the running total at that time, not the split since the previous lap.
          state.stopwatch->laps.push_back(stopwatch_total(*state.stopwatch, now));
        }
      },
      command);
}

void timer_due(CoreState& state, std::uint32_t gen, Step& step) {
  // A stale generation from an earlier schedule is ignored.
  if (gen == state.timer_gen) advance_pomodoro(state, step);
}

void resumed(CoreState& state, Step& step) {
  if (state.timer) recheck(state, step);
}

void restore_timer(CoreState& state, const std::optional<Timer>& timer, Step& step) {
  state.timer = timer;
  if (state.timer) recheck(state, step);
  // store_timer is set whenever a timer was given, even if recheck has just ended it; restoring
  // none sets nothing.
  if (timer) step.store_timer = true;
}

}  // namespace rules
}  // namespace orvane::core
