/*
 * Tests the step function through Harness. Messages that change nothing must produce no effects
 * and leave the state equal. Effects come out in a fixed kind order, cues vanish while sounds are
 * off, and Active follows the dormant state. Media commands are gated by the session's capability
 * flags, privacy apps linger for 3000 ms after an empty report, and a setting change emits
 * StoreSettings only when the value really changes.
 */
#include <gtest/gtest.h>

#include "harness.hpp"

namespace orvane::core::testing {
namespace {

using K = std::vector<std::size_t>;

// Builds a playing track whose toggle, next and previous capabilities are set by the arguments.
NowPlaying song(bool can_toggle, bool can_next, bool can_prev) {
  NowPlaying np;
  np.title = "Song";
  np.artist = "Band";
  np.playing = true;
  np.can_toggle = can_toggle;
  np.can_next = can_next;
  np.can_prev = can_prev;
  return np;
}

TEST(Step, MessagesThatChangeNothingYieldNoEffects) {
  struct Case {
    const char* name;
    CoreMsg msg;
  };
  // Each case goes to a fresh default harness, which starts hidden with no moment, media, timer or
  // privacy; generation 7 matches nothing the state holds.
  const std::vector<Case> cases = {
      {"pointer left while hidden", msg::PointerLeft{}},
      {"reveal press while hidden", msg::RevealPress{}},
      {"hello done while hidden", msg::HelloDone{}},
      {"expand while hidden", msg::Intent{intent::Expand{}}},
      {"select tool while hidden", msg::Intent{intent::SelectTool{Tool::stats}}},
      {"click with no moment", msg::Intent{intent::ClickMoment{}}},
      {"hover with no moment", msg::Intent{intent::HoverMoment{false}}},
      {"media command without media", msg::Intent{intent::Media{MediaControl::toggle}}},
      {"no media stays none", msg::Media{}},
      {"stale timer due", msg::TimerDue{7}},
      {"stale moment due", msg::MomentDue{7}},
      {"stale privacy clear", msg::PrivacyClear{7}},
      {"empty privacy report with none held", msg::Privacy{}},
      {"stats sample outside the stats tool", msg::StatsSample{{1, 2, 3, 4, 5, 6, 7}}},
      {"stats tick outside the stats tool", msg::StatsTick{0}},
      {"resumed without a timer", msg::Resumed{}},
      {"restore none", msg::RestoreTimer{}},
      {"pause without a timer", msg::Intent{intent::Timer{timer_cmd::Pause{}}}},
      {"skip without a timer", msg::Intent{intent::Timer{timer_cmd::Skip{}}}},
      {"volume to its current value", msg::Intent{intent::Change{change::Volume{50}}}},
      {"full screen off while not full screen", msg::Fullscreen{false}},
  };
  for (const auto& c : cases) {
    Harness h;
    const CoreState before = h.state;
    // Checking both the effects and the state catches a no-op that mutates silently as well as one
    // that emits output.
    EXPECT_TRUE(h.send(c.msg).empty()) << c.name;
    EXPECT_EQ(h.state, before) << c.name;
  }
}

TEST(Step, EffectsComeInTheFixedOrder) {
  {
    Harness h;  // hidden and dormant: a countdown lights the live pill and is stored
    // Snapshot comes first, then Active, then storage, then scheduling.
    EXPECT_EQ(kinds_of(h.send(timer_cmd::Countdown{60000})),
              (K{kind<effect::Snapshot>, kind<effect::Active>, kind<effect::StoreTimer>,
                 kind<effect::SendLater>}));
  }
  {
    Harness h;
    // A download adds a Cue between Active and the scheduled follow-up.
    EXPECT_EQ(kinds_of(h.send(msg::Download{{"C:\\a.zip", 10}})),
              (K{kind<effect::Snapshot>, kind<effect::Active>, kind<effect::Cue>,
                 kind<effect::SendLater>}));
  }
  {
    Harness h;
    h.view_paints = false;  // the log holds this one step
    h.send(timer_cmd::Pomodoro{});
    h.clear_log();
    // 25 minutes is the default focus length, so this advance ends the focus phase.
    h.advance(25 * 60000);
    // The focus ends: the break is stored and scheduled before the moment's display time.
    const auto& e = h.log;
    ASSERT_EQ(kinds_of(e), (K{kind<effect::Snapshot>, kind<effect::StoreTimer>, kind<effect::Cue>,
                              kind<effect::SendLater>, kind<effect::SendLater>}));
    // The fourth effect schedules the timer and the fifth schedules the moment, so timer storage
    // and scheduling come before the moment's.
    EXPECT_TRUE(std::holds_alternative<msg::TimerDue>(std::get<effect::SendLater>(e[3]).msg));
    EXPECT_TRUE(std::holds_alternative<msg::MomentDue>(std::get<effect::SendLater>(e[4]).msg));
  }
  {
    Settings quiet;
    quiet.sounds = false;
    Harness h(quiet);
    // Switching sounds on changes the snapshot's volume and the stored settings.
    EXPECT_EQ(kinds_of(h.send(change::Sounds{true})),
              (K{kind<effect::Snapshot>, kind<effect::StoreSettings>}));
  }
}

TEST(Step, CuesAreDroppedWhileSoundsAreOff) {
  Settings quiet;
  quiet.sounds = false;
  Harness h(quiet);
  const Effects e = h.send(msg::Download{{"/tmp/a.zip", 10}});
  EXPECT_TRUE(has<effect::Snapshot>(e));
  // The same download would normally carry a Cue, but with sounds off none is emitted.
  EXPECT_TRUE(cues_of(e).empty());
  EXPECT_EQ(h.snapshot().volume, 0);
}

TEST(Step, ActiveFollowsTheDormantState) {
  Harness h;
  h.send(msg::Reveal{});
  // Reveal leaves exactly two effects in the log, and one of them is Active{true}.
  EXPECT_EQ(h.log.size(), 2u);
  EXPECT_EQ(all_of<effect::Active>(h.log), std::vector<effect::Active>{{true}});
  // Leaving with the pointer hides the surface again, which sends Active{false}.
  EXPECT_EQ(all_of<effect::Active>(h.send(msg::PointerLeft{})),
            std::vector<effect::Active>{{false}});
  // Peek to expanded keeps the flag: no Active.
  h.send(msg::Reveal{});
  EXPECT_FALSE(has<effect::Active>(h.send(intent::Expand{})));
}

TEST(Step, MediaCommandsNeedTheSessionsCapability) {
  Harness h;
  h.send(msg::Media{song(true, false, true)});
  EXPECT_EQ(all_of<effect::MediaCommand>(h.send(intent::Media{MediaControl::toggle})),
            std::vector<effect::MediaCommand>{{MediaControl::toggle}});
  // The track cannot skip forward, so next yields nothing at all.
  EXPECT_TRUE(h.send(intent::Media{MediaControl::next}).empty());
  EXPECT_EQ(all_of<effect::MediaCommand>(h.send(intent::Media{MediaControl::prev})).size(), 1u);

  // An empty Media message clears the track, after which even toggle is refused.
  const Effects cleared = h.send(msg::Media{});
  EXPECT_TRUE(has<effect::Snapshot>(cleared));
  EXPECT_FALSE(h.snapshot().media);
  EXPECT_TRUE(h.send(intent::Media{MediaControl::toggle}).empty());
}

TEST(Step, PrivacyAppsLingerAfterTheyStop) {
  Harness h;
  h.send(msg::Privacy{{{"Recorder"}, {}}});
  ASSERT_TRUE(h.snapshot().privacy);

  h.send(msg::Privacy{});
  // The linger lasts 3000 ms: the apps are still shown at 2999 and gone at 3000.
  h.advance(2999);
  EXPECT_TRUE(h.snapshot().privacy) << "still shown during the linger";
  h.advance(1);
  EXPECT_FALSE(h.snapshot().privacy);

  // A second empty report restarts the linger; a non-empty one voids it.
  h.send(msg::Privacy{{{"Recorder"}, {}}});
  h.send(msg::Privacy{});
  h.advance(2000);
  // This second empty report restarts the 3000 ms count, so the apps are still shown 2000 ms later
  // and gone 1000 ms after that.
  h.send(msg::Privacy{});
  h.advance(2000);
  EXPECT_TRUE(h.snapshot().privacy);
  h.advance(1000);
  EXPECT_FALSE(h.snapshot().privacy);

  h.send(msg::Privacy{{{}, {"Cam"}}});
  h.send(msg::Privacy{});
  h.advance(1000);
  // A non-empty report cancels the pending clear, and it replaces the earlier list instead of
  // merging with it.
  h.send(msg::Privacy{{{"Mic"}, {}}});
  h.advance(5000);
  ASSERT_TRUE(h.snapshot().privacy);
  EXPECT_EQ(h.snapshot().privacy->apps, std::vector<std::string>{"Mic"});
}

TEST(Step, SettingChanges) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> before;
    SettingChange change;
    std::function<void(Settings&)> expect;  // applied to `before` to give the result
  };
  using G = MomentGroup;
  // An expect of nullptr means no change: the settings stay equal and no effects at all are
  // emitted.
  const std::vector<Case> cases = {
      {"volume clamps to 100", [](Settings& s) { s.volume = 40; }, change::Volume{250},
       [](Settings& s) { s.volume = 100; }},
      {"volume clamped onto the stored value is no change", [](Settings& s) { s.volume = 100; },
       change::Volume{250}, nullptr},
      {"muting appends the group", [](Settings&) {}, change::Moment{G::battery, false},
       [](Settings& s) { s.moments_off = {G::battery}; }},
      {"re-muting moves the group to the end",
       [](Settings& s) {
         s.moments_off = {G::hooks, G::claude};
       },
       change::Moment{G::hooks, false},
       [](Settings& s) {
         // Muting an already muted group removes it and appends it again, so it ends up last.
         s.moments_off = {G::claude, G::hooks};
       }},
      {"unmuting removes every entry",
       [](Settings& s) {
         // Unmuting clears every copy of the group, duplicates included.
         s.moments_off = {G::downloads, G::timers, G::downloads};
       },
       change::Moment{G::downloads, true}, [](Settings& s) { s.moments_off = {G::timers}; }},
      {"unmuting a group that is on is no change", [](Settings&) {},
       change::Moment{G::claude, true}, nullptr},
      {"pomodoro lengths clamp", [](Settings&) {}, change::Pomodoro{0, 0, 0},
       [](Settings& s) {
         // These are the lower bounds: focus 5, short break 1, long break 1.
         s.pomodoro = {5, 1, 1};
       }},
      {"pomodoro lengths clamp above", [](Settings&) {}, change::Pomodoro{120, 61, 75},
       [](Settings& s) {
         // These are the upper bounds: focus 90, short break 60, long break 60.
         s.pomodoro = {90, 60, 60};
       }},
      {"hooks", [](Settings&) {}, change::Hooks{false}, [](Settings& s) { s.hooks = false; }},
      {"open mode", [](Settings&) {}, change::OpenMode{OpenMode::hover},
       [](Settings& s) { s.open_mode = OpenMode::hover; }},
      {"start with windows", [](Settings&) {}, change::StartWithWindows{false},
       [](Settings& s) { s.start_with_windows = false; }},
      {"auto update", [](Settings&) {}, change::AutoUpdate{false},
       [](Settings& s) { s.auto_update = false; }},
      {"monitor", [](Settings&) {}, change::Monitor{"\\\\.\\DISPLAY2"},
       [](Settings& s) { s.monitor = "\\\\.\\DISPLAY2"; }},
      {"back to the primary monitor", [](Settings& s) { s.monitor = "X"; }, change::Monitor{},
       [](Settings& s) { s.monitor.reset(); }},
  };
  for (const auto& c : cases) {
    Settings start;
    c.before(start);
    Harness h(start);
    const Effects e = h.send(c.change);
    Settings want = start;
    if (c.expect) c.expect(want);
    EXPECT_EQ(h.state.settings, want) << c.name;
    const auto stored = all_of<effect::StoreSettings>(e);
    if (c.expect) {
      // A real change stores the new settings exactly once.
      ASSERT_EQ(stored.size(), 1u) << c.name;
      EXPECT_EQ(stored[0].settings, want) << c.name;
    } else {
      EXPECT_TRUE(e.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::core::testing
