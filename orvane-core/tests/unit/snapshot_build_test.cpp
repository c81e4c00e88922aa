/*
 * Checks how core_snapshot and live_state derive the published view from a CoreState. The tests
 * cover when the live pill shows and which of its two flags are set, and how each snapshot field
 * is copied or reshaped from the state. They also check that a step whose visible result is
 * unchanged emits no Snapshot effect.
 */
#include <gtest/gtest.h>

#include "harness.hpp"

namespace orvane::core::testing {
namespace {

TEST(Snapshot, LivePill) {
  struct Case {
    const char* name;
    std::function<void(CoreState&)> setup;
    // The expected pill, where nullopt means no pill; across these cases the first flag follows a
    // running timer or stopwatch and the second follows privacy.
    std::optional<Live> live;
  };
  const Timer running{Until{1}, 1, std::nullopt};
  const Timer paused{Paused{1}, 1, std::nullopt};
  const PrivacyApps apps{{"Recorder"}, {}};
  const std::vector<Case> cases = {
      {"nothing", [](CoreState&) {}, std::nullopt},
      {"running countdown", [&](CoreState& s) { s.timer = running; }, Live{true, false}},
      {"running countdown on the peek",
       [&](CoreState& s) {
         s.timer = running;
         // The peek surface suppresses the pill even while the countdown runs.
         s.surface = surface::Peek{};
       },
       std::nullopt},
      {"running countdown under a moment",
       [&](CoreState& s) {
         s.timer = running;
         // A displayed moment also takes the pill's place.
         s.moment = Moment{};
       },
       std::nullopt},
      {"paused countdown", [&](CoreState& s) { s.timer = paused; }, std::nullopt},
      {"running stopwatch",
       [](CoreState& s) {
         // A stopwatch with a start value counts as running.
         s.stopwatch = Stopwatch{5, 0, {}};
       },
       Live{true, false}},
      {"paused stopwatch",
       [](CoreState& s) {
         // With no start value and 9 elapsed, the stopwatch is paused and lights no pill.
         s.stopwatch = Stopwatch{std::nullopt, 9, {}};
       },
       std::nullopt},
      {"privacy only", [&](CoreState& s) { s.privacy = apps; }, Live{false, true}},
      {"countdown and privacy",
       [&](CoreState& s) {
         s.timer = running;
         s.privacy = apps;
       },
       Live{true, true}},
      {"full screen shows privacy only",
       [&](CoreState& s) {
         // Full screen drops the timer flag but keeps the privacy flag, so privacy stays visible.
         s.fullscreen = true;
         s.timer = running;
         s.privacy = apps;
       },
       Live{false, true}},
      {"full screen without privacy",
       [&](CoreState& s) {
         s.fullscreen = true;
         s.timer = running;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    CoreState s = initial_state({});
    c.setup(s);
    EXPECT_EQ(live_state(s), c.live) << c.name;
    EXPECT_EQ(core_snapshot(s).live, c.live) << c.name;
    // Activity is the union of three things: a shown pill, a surface that is not hidden, or a
    // present moment.
    EXPECT_EQ(is_active(s), c.live.has_value() || !is_hidden(s.surface) || s.moment) << c.name;
  }
}

TEST(Snapshot, FieldsFromTheState) {
  CoreState s = initial_state({});
  s.surface = surface::Expanded{Tool::timers};
  Moment m;
  m.kind = MomentKind::hook;
  m.priority = Priority::high;
  m.text = "done";
  m.hook = HookStyle{HookIcon::bell, HookColor::warn};
  // The moment's fourth field in the snapshot comes out empty even though open_path is set.
  m.open_path = "ignored";
  s.moment = m;
  s.timer = Timer{Paused{312000}, 600000, Pomodoro{PomodoroPhase::short_break, 3}};
  s.stopwatch = Stopwatch{std::nullopt, 1500, {500, 1500}};
  // Both privacy flags come out true because both lists are non-empty, and the apps are the two
  // lists joined with no duplicate removal.
  s.privacy = PrivacyApps{{"Chat", "Rec"}, {"Chat"}};
  // The memory counters give total 8 and available 9, so used memory saturates to 0 instead of
  // wrapping.
  s.stats = Stats{1, 2, {0, 0, 0, 8, 9, 0, 0}, 0, 2'000'000, 40};

  const Snapshot snap = core_snapshot(s);
  // The snapshot schema version is fixed at 11.
  EXPECT_EQ(snap.v, 11u);
  EXPECT_EQ(snap.surface, Surface{surface::Expanded{Tool::timers}});
  EXPECT_EQ(snap.moment, (SnapshotMoment{MomentKind::hook, Priority::high, "done", "", m.hook}));
  EXPECT_EQ(snap.timer,
            (SnapshotTimer{std::nullopt, 312000, 600000, PomodoroPhase::short_break, 3}));
  EXPECT_EQ(snap.stopwatch, (SnapshotStopwatch{std::nullopt, 1500, {500, 1500}}));
  EXPECT_EQ(snap.privacy, (SnapshotPrivacy{true, true, {"Chat", "Rec", "Chat"}}));
  EXPECT_EQ(snap.stats, (SnapshotStats{40, 0, 8, 1, 2, 2'000'000})) << "available above total";
  EXPECT_EQ(snap.volume, 50);

  s.timer = Timer{Until{77}, 60000, std::nullopt};
  // A running timer moves its Until value into the first field and leaves the paused remainder
  // null, which is the reverse of the Paused case above.
  EXPECT_EQ(core_snapshot(s).timer, (SnapshotTimer{77, std::nullopt, 60000, std::nullopt, 0}));
  s.settings.sounds = false;
  // Turning sounds off makes the snapshot report volume 0 while the stored volume stays 50.
  EXPECT_EQ(core_snapshot(s).volume, 0);
}

TEST(Snapshot, UnchangedViewPublishesNothing) {
  Harness h;
  h.send(msg::Reveal{});
  h.send(intent::Expand{});
  h.send(intent::SelectTool{Tool::stats});
  h.send(msg::StatsSample{{1, 2, 3, 4, 5, 6, 7}});
  h.advance(1000);
  // The third identical reading gives the figures of the second; only the sample time moved,
  // and the view does not show it.
  h.send(msg::StatsSample{{1, 2, 3, 4, 5, 6, 7}});
  h.advance(500);
  // The reading changed only the hidden sample time, so no Snapshot effect is published.
  EXPECT_FALSE(has<effect::Snapshot>(h.send(msg::StatsSample{{1, 2, 3, 4, 5, 6, 7}})));
}

}  // namespace
}  // namespace orvane::core::testing
