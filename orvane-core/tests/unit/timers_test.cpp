/*
 * Exercises countdown, pomodoro and stopwatch commands through the Harness. advance moves the
 * clock and delivers due scheduled messages such as TimerDue, and sleep moves the clock without
 * them. The tests check the timer state, the ending moment's text, detail and priority, and the
 * cues and StoreTimer effects. They also check that pause, resume, cancel and skip void a pending
 * end, that Resumed and RestoreTimer end overdue phases at once, and that huge lengths saturate at
 * the uint64 maximum.
 */
#include <gtest/gtest.h>

#include <limits>

#include "harness.hpp"

namespace orvane::core::testing {
namespace {

// One minute in milliseconds.
constexpr std::uint64_t kMin = 60000;
// The top of uint64, used to check that sums saturate.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The current pomodoro phase, or none when there is no timer or it is a plain countdown.
std::optional<PomodoroPhase> phase(const Harness& h) {
  if (!h.state.timer || !h.state.timer->pomodoro) return std::nullopt;
  return h.state.timer->pomodoro->phase;
}
// A timer runs when its run state is Until, an end time. Paused holds the time left instead.
bool running(const Harness& h) {
  return h.state.timer && std::holds_alternative<Until>(h.state.timer->run);
}

TEST(Timers, CountdownEndsWithItsLength) {
  struct Case {
    std::uint64_t ms;
    const char* detail;
  };
  // 59999 ms shows 0:59 because the detail truncates to whole seconds.
  for (const Case& c :
       {Case{25 * kMin, "25:00"}, Case{90 * kMin, "1:30:00"}, Case{59999, "0:59"}}) {
    Harness h;
    h.send(timer_cmd::Countdown{c.ms});
    // Clearing the log drops the start's effects, so what follows shows only the end's.
    h.clear_log();
    // Nothing happens one ms before the end. The final ms ends it and removes the timer.
    h.advance(c.ms - 1);
    EXPECT_TRUE(h.log.empty());
    h.advance(1);
    EXPECT_FALSE(h.state.timer);
    EXPECT_EQ(h.moment_text(), "Time's up.");
    EXPECT_EQ(h.moment().detail, c.detail);
    EXPECT_EQ(h.moment().priority, Priority::critical);
    EXPECT_EQ(cues_of(h.log), std::vector<Cue>{Cue::done});
    // StoreTimer with none erases the stored entry once the countdown ends.
    EXPECT_EQ(all_of<effect::StoreTimer>(h.log), std::vector<effect::StoreTimer>{{std::nullopt}});
    // The moment survives 29999 more ms and is gone at 30000.
    h.advance(29999);
    EXPECT_TRUE(h.state.moment) << "timer moments show for 30 s";
    h.advance(1);
    EXPECT_FALSE(h.state.moment);
  }
}

TEST(Timers, FullPomodoroCycle) {
  Harness h;
  h.send(timer_cmd::Pomodoro{});
  struct Phase {
    PomodoroPhase ended;
    std::uint64_t length;
    const char* text;
    const char* detail;
  };
  const Phase focus5{PomodoroPhase::focus, 25 * kMin, "Focus done. Take five.", "25:00"};
  const Phase brk{PomodoroPhase::short_break, 5 * kMin, "Break over. Back to it.", ""};
  // Four focus phases, with a short break after each of the first three and a long break after the
  // fourth, then a fifth focus starts the cycle again.
  const std::vector<Phase> cycle = {
      focus5,
      brk,
      focus5,
      brk,
      focus5,
      brk,
      {PomodoroPhase::focus, 25 * kMin, "Focus done. Take fifteen.", "25:00"},
      {PomodoroPhase::long_break, 15 * kMin, "Break over. Back to it.", ""},
      focus5,
  };
  std::uint32_t focus_done = 0;
  for (std::size_t i = 0; i < cycle.size(); ++i) {
    const Phase& p = cycle[i];
    ASSERT_EQ(phase(h), p.ended) << i;
    ASSERT_TRUE(running(h)) << i;
    h.advance(p.length);
    EXPECT_EQ(h.moment_text(), p.text) << i;
    EXPECT_EQ(h.moment().detail, p.detail) << i;
    // A focus end starts the break at once. The break is 15 minutes when focus_done is a multiple
    // of 4, so the fourth focus gives 15 and the first three give 5.
    if (p.ended == PomodoroPhase::focus) {
      ++focus_done;
      EXPECT_TRUE(running(h)) << "the break runs at once, " << i;
      EXPECT_EQ(h.state.timer->total_ms, focus_done % 4 == 0 ? 15 * kMin : 5 * kMin);
    } else {
      // A break end leaves the next focus paused at a full 25 minutes. Ten idle minutes do not
      // start it; Resume does.
      EXPECT_FALSE(running(h)) << "the focus waits, " << i;
      EXPECT_EQ(h.state.timer->run, RunState{Paused{25 * kMin}});
      h.advance(10 * kMin);
      EXPECT_FALSE(running(h));
      h.send(timer_cmd::Resume{});
    }
    EXPECT_EQ(h.state.timer->pomodoro->focus_done, focus_done) << i;
    h.send(intent::ClickMoment{});
  }
}

TEST(Timers, ClickingTheBreakOverMomentStartsTheFocus) {
  Harness h;
  h.send(timer_cmd::Pomodoro{});
  h.advance(25 * kMin);
  // The break's end is kept to show that a click after a focus end does not move it.
  const auto break_end = std::get<Until>(h.state.timer->run);
  h.send(intent::ClickMoment{});  // "Focus done": the running break stays as it is
  EXPECT_EQ(h.state.timer->run, RunState{break_end});
  h.advance(5 * kMin);
  ASSERT_EQ(h.moment_text(), "Break over. Back to it.");
  // Clicking the break-over moment starts the waiting focus, as Resume would.
  h.send(intent::ClickMoment{});
  EXPECT_TRUE(running(h));
  EXPECT_EQ(phase(h), PomodoroPhase::focus);
}

// Skipping a paused focus starts a 5 minute short break at once and counts the skipped focus, with
// no moment and no cue. Skipping that break starts a focus and keeps the count at 1.
TEST(Timers, SkipStartsTheNextPhaseAtOnce) {
  Harness h;
  h.send(timer_cmd::Pomodoro{});
  h.send(timer_cmd::Pause{});
  const Effects e = h.send(timer_cmd::Skip{});
  EXPECT_FALSE(h.state.moment);
  EXPECT_TRUE(cues_of(e).empty());
  EXPECT_EQ(h.state.timer,
            (Timer{Until{h.now + 5 * kMin}, 5 * kMin, Pomodoro{PomodoroPhase::short_break, 1}}));
  h.send(timer_cmd::Skip{});
  EXPECT_EQ(h.state.timer,
            (Timer{Until{h.now + 25 * kMin}, 25 * kMin, Pomodoro{PomodoroPhase::focus, 1}}));
  // This span passes the skipped break's end at 5 minutes, and no moment appears.
  h.advance(25 * kMin - 1);
  EXPECT_FALSE(h.state.moment) << "the skipped phase's TimerDue is void";

  // Skip with no timer, or with a plain countdown, returns no effects and leaves the state equal.
  Harness c;
  EXPECT_TRUE(c.send(timer_cmd::Skip{}).empty());
  c.send(timer_cmd::Countdown{kMin});
  const auto before = c.state;
  EXPECT_TRUE(c.send(timer_cmd::Skip{}).empty());
  EXPECT_EQ(c.state, before);
}

TEST(Timers, PauseResumeAndCancelVoidThePendingEnd) {
  Harness h;
  h.send(timer_cmd::Countdown{10 * kMin});
  // After 4 of 10 minutes, pausing keeps 6 left. The old end at 10 minutes passes during the 20
  // minute wait without a moment.
  h.advance(4 * kMin);
  h.send(timer_cmd::Pause{});
  EXPECT_EQ(h.state.timer->run, RunState{Paused{6 * kMin}});
  h.advance(20 * kMin);
  EXPECT_FALSE(h.state.moment);
  // Resume sets a new end 6 minutes ahead, and it fires exactly there.
  h.send(timer_cmd::Resume{});
  h.advance(6 * kMin - 1);
  EXPECT_FALSE(h.state.moment);
  h.advance(1);
  EXPECT_EQ(h.moment_text(), "Time's up.");

  Harness c;
  c.send(timer_cmd::Countdown{kMin});
  c.send(timer_cmd::Cancel{});
  c.advance(2 * kMin);
  EXPECT_FALSE(c.state.moment);
  EXPECT_TRUE(c.send(timer_cmd::Cancel{}).empty()) << "a second cancel stores nothing";

  // Paused after its end but before its TimerDue: nothing left, and resuming ends it at once.
  Harness late;
  late.send(timer_cmd::Countdown{kMin});
  // Clearing pending drops the queued TimerDue, so only Resume can end this timer. Paused{0} shows
  // the time left clamps at zero instead of wrapping.
  late.pending.clear();
  late.sleep(2 * kMin);
  late.send(timer_cmd::Pause{});
  EXPECT_EQ(late.state.timer->run, RunState{Paused{0}});
  late.send(timer_cmd::Resume{});
  late.advance(0);
  EXPECT_EQ(late.moment_text(), "Time's up.");
}

TEST(Timers, ResumeFromSleepRechecksTheRunningPhase) {
  Harness h;
  h.send(timer_cmd::Countdown{10 * kMin});
  // The three slept minutes count toward the countdown, so 7 more end it after Resumed.
  h.sleep(3 * kMin);
  h.send(msg::Resumed{});
  h.advance(7 * kMin);
  EXPECT_EQ(h.moment_text(), "Time's up.");

  Harness past;
  past.send(timer_cmd::Countdown{kMin});
  // The end passed during sleep, so Resumed ends the timer within that one send.
  past.sleep(5 * kMin);
  past.send(msg::Resumed{});
  EXPECT_EQ(past.moment_text(), "Time's up.");
}

TEST(Timers, AStaleTimerDueCannotEndThePausedFocusAfterABreak) {
  Harness h;
  h.send(timer_cmd::Pomodoro{});
  h.advance(25 * kMin);
  ASSERT_EQ(phase(h), PomodoroPhase::short_break);
  // The PC sleeps through the break; on resume the break ends at once and the focus waits.
  h.sleep(10 * kMin);
  h.send(msg::Resumed{});
  ASSERT_EQ(phase(h), PomodoroPhase::focus);
  ASSERT_FALSE(running(h));
  // The break's own TimerDue, overdue after the sleep, arrives now.
  h.advance(0);
  EXPECT_EQ(phase(h), PomodoroPhase::focus);
  // The stale TimerDue leaves the focus paused at a full 25 minutes, and the break-over moment
  // from the resume still shows.
  EXPECT_EQ(h.state.timer->run, RunState{Paused{25 * kMin}});
  EXPECT_EQ(h.moment_text(), "Break over. Back to it.");
}

TEST(Timers, RestoreAtStartUp) {
  Harness h;
  const Timer paused{Paused{kMin}, 10 * kMin, std::nullopt};
  // Restoring a paused timer stores it back and schedules nothing.
  const Effects e = h.send(msg::RestoreTimer{paused});
  EXPECT_EQ(h.state.timer, paused);
  EXPECT_EQ(all_of<effect::StoreTimer>(e), std::vector<effect::StoreTimer>{{paused}});
  EXPECT_FALSE(has<effect::SendLater>(e));

  Harness r;
  // A restored running timer ends on time.
  r.send(msg::RestoreTimer{Timer{Until{r.now + kMin}, 5 * kMin, std::nullopt}});
  r.advance(kMin);
  EXPECT_EQ(r.moment_text(), "Time's up.");

  // A countdown that ran out while the program was closed ends in the restoring step: the
  // timer is none before and after, and still the spent one must leave the file.
  Harness spent;
  const Effects ended =
      spent.send(msg::RestoreTimer{Timer{Until{spent.now - kMin}, 5 * kMin, std::nullopt}});
  EXPECT_EQ(spent.state.timer, std::nullopt);
  EXPECT_EQ(spent.moment_text(), "Time's up.");
  EXPECT_EQ(all_of<effect::StoreTimer>(ended), std::vector<effect::StoreTimer>{{std::nullopt}});
  EXPECT_TRUE(all_of<effect::StoreTimer>(spent.send(msg::RestoreTimer{})).empty())
      << "restoring nothing leaves an unreadable entry in place";

  Harness p;
  // A focus with 3 already done ended an hour before restore. It counts as the fourth, so the long
  // break follows with the fifteen-minute wording.
  p.send(msg::RestoreTimer{
      Timer{Until{p.now - 3600000}, 25 * kMin, Pomodoro{PomodoroPhase::focus, 3}}});
  EXPECT_EQ(p.moment_text(), "Focus done. Take fifteen.");
  EXPECT_EQ(phase(p), PomodoroPhase::long_break);
}

TEST(Timers, NewLengthsApplyToLaterPhases) {
  Harness h;
  h.send(timer_cmd::Pomodoro{});
  // The running focus keeps its 25 minutes, and the next short break takes the new 10 minute
  // length.
  h.send(change::Pomodoro{50, 10, 30});
  EXPECT_EQ(h.state.timer->total_ms, 25 * kMin);
  h.advance(25 * kMin);
  EXPECT_EQ(h.state.timer->total_ms, 10 * kMin);
  EXPECT_EQ(h.moment_text(), "Focus done. Take five.") << "the texts keep their wording";

  Harness c;
  c.send(timer_cmd::Pomodoro{});
  // Starting a countdown replaces the pomodoro with a plain timer.
  c.send(timer_cmd::Countdown{kMin});
  EXPECT_FALSE(c.state.timer->pomodoro);
}

TEST(Timers, HugeDurationsSaturate) {
  Harness h;
  // now plus kMax would pass the top of uint64, so the end is held at kMax.
  h.send(timer_cmd::Countdown{kMax});
  EXPECT_EQ(h.state.timer->run, RunState{Until{kMax}});
  h.advance(kMin);
  h.send(msg::Resumed{});
  EXPECT_TRUE(running(h)) << "an end at the top of time never wraps into the past";
  h.send(timer_cmd::Pause{});
  h.send(timer_cmd::Resume{});
  // Pause then Resume rebuilds the end from the time left and again stops at kMax.
  EXPECT_EQ(h.state.timer->run, RunState{Until{kMax}});

  Harness r;
  r.send(msg::RestoreTimer{Timer{Paused{kMax - 5}, kMax, std::nullopt}});
  // kMax - 5 left, resumed at a nonzero now, also caps at kMax.
  r.send(timer_cmd::Resume{});
  EXPECT_EQ(r.state.timer->run, RunState{Until{kMax}});

  Harness s;
  // Started 10 ms ago with kMax - 3 already elapsed, the sum would pass kMax by 7. Both the lap
  // and the paused total saturate.
  s.state.stopwatch = Stopwatch{s.now - 10, kMax - 3, {}};
  s.send(timer_cmd::Lap{});
  s.send(timer_cmd::StopwatchPause{});
  EXPECT_EQ(s.state.stopwatch->laps, std::vector<std::uint64_t>{kMax});
  EXPECT_EQ(s.state.stopwatch->elapsed_ms, kMax);
}

TEST(Timers, Stopwatch) {
  Harness h;
  h.send(timer_cmd::StopwatchStart{});
  const std::uint64_t started = h.now;
  h.advance(1000);
  h.send(timer_cmd::StopwatchStart{});
  EXPECT_EQ(h.state.stopwatch->started_at_ms, started) << "starting a running one keeps it";
  h.send(timer_cmd::Lap{});
  h.advance(500);
  h.send(timer_cmd::Lap{});
  h.send(timer_cmd::StopwatchPause{});
  h.advance(10000);
  h.send(timer_cmd::Lap{});
  h.send(timer_cmd::StopwatchPause{});
  // Laps record total elapsed time, not splits: 1000, then 1500, and a lap while paused repeats
  // 1500. The second pause changes nothing.
  EXPECT_EQ(h.state.stopwatch, (Stopwatch{std::nullopt, 1500, {1000, 1500, 1500}}));
  h.send(timer_cmd::StopwatchStart{});
  h.advance(250);
  h.send(timer_cmd::Lap{});
  // After a restart, the kept 1500 plus 250 running gives a lap of 1750.
  EXPECT_EQ(h.state.stopwatch->laps.back(), 1750u);
  const Effects e = h.send(timer_cmd::StopwatchReset{});
  EXPECT_FALSE(h.state.stopwatch);
  EXPECT_FALSE(has<effect::StoreTimer>(e)) << "the stopwatch is never stored";
  // With no stopwatch, Lap and pause return no effects.
  EXPECT_TRUE(h.send(timer_cmd::Lap{}).empty());
  EXPECT_TRUE(h.send(timer_cmd::StopwatchPause{}).empty());
}

}  // namespace
}  // namespace orvane::core::testing
