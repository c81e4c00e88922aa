/*
 * Tests the moment queue through the Harness, which runs step on a virtual clock. The tests cover
 * the queue cap and eviction, preemption by priority, merging of downloads, display time counted
 * from the view's Shown word, clicks, hover, full screen, muted groups, power readings and usage
 * levels. Each test sends messages or intents, moves the clock with advance, and then checks
 * state.moment, state.queue or the logged effects.
 */
#include <gtest/gtest.h>

#include "harness.hpp"

namespace orvane::core::testing {
namespace {

// The hook has an ok color and a check icon; it lasts 4000 ms and plays a sound unless told
// otherwise.
msg::Hook hook(std::string text, std::uint64_t duration_ms = 4000, bool sound = true) {
  return msg::Hook{std::move(text), duration_ms, sound, HookColor::ok, HookIcon::check};
}

// Returns the texts of the waiting moments, front first.
std::vector<std::string> queued(const Harness& h) {
  std::vector<std::string> out;
  for (const auto& m : h.state.queue) out.push_back(m.text);
  return out;
}

TEST(Moments, QueueIsCappedAtFiveDroppingTheOldestOfTheLowestPriority) {
  Harness h;
  // h0 shows; six hooks wait, so the cap of five drops the oldest of them, h1.
  for (int i = 0; i <= 6; ++i) h.send(hook("h" + std::to_string(i)));
  EXPECT_EQ(h.moment_text(), "h0");
  EXPECT_EQ(queued(h), (std::vector<std::string>{"h2", "h3", "h4", "h5", "h6"}));

  // A normal update waits behind the high hooks and is the first to go.
  h.send(msg::UpdateReady{"2.0"});
  // The queue is unchanged: in a full queue the normal-priority update is the lowest, so it is the
  // one dropped.
  EXPECT_EQ(queued(h), (std::vector<std::string>{"h2", "h3", "h4", "h5", "h6"}));
}

TEST(Moments, HigherPriorityPreemptsAndThePreemptedOneReturnsWithItsCue) {
  {
    // Five normal ones waiting: the pre-empted moment goes to the front and the cap removes it.
    Harness h;
    // v0 shows and v1 to v5 fill the queue of five before the hook arrives.
    for (int i = 0; i <= 5; ++i) h.send(msg::UpdateReady{"v" + std::to_string(i)});
    h.send(hook("urgent"));
    EXPECT_EQ(h.moment_text(), "urgent");
    EXPECT_EQ(h.state.queue.size(), 5u);
    EXPECT_EQ(h.state.queue.front().detail, "Applies when you restart Orvane");
    // update_version follows the last UpdateReady, whatever the cap has dropped.
    EXPECT_EQ(h.state.update_version, "v5");
  }
  Harness h;
  h.send(msg::Download{{"C:\\Users\\me\\Downloads\\report.pdf", 1310720}});
  // The download shows, and one second later the hook preempts it.
  h.advance(1000);
  h.send(hook("build failed", 4000));
  EXPECT_EQ(h.moment_text(), "build failed");
  h.clear_log();
  // Once the hook's 4000 ms are over, the download returns and plays the moment cue again, which
  // is the only cue logged.
  h.advance(4000);
  EXPECT_EQ(h.moment_text(), "Downloaded. report.pdf");
  EXPECT_EQ(cues_of(h.log), std::vector<Cue>{Cue::moment});
  // It gets its full 3000 ms again, not the time it had left: it is still showing at 2999 ms and
  // gone at 3000 ms.
  h.advance(2999);
  EXPECT_TRUE(h.state.moment) << "shown for its full display time again";
  h.advance(1);
  EXPECT_FALSE(h.state.moment);
}

TEST(Moments, DownloadsMergeIntoOneMoment) {
  Harness h;
  h.send(msg::Download{{"C:\\Users\\me\\Downloads\\report.pdf", 1310720}});
  EXPECT_EQ(h.moment().text, "Downloaded. report.pdf");
  // 1310720 bytes are 1.25 MiB, which shows as "1.2 MB".
  EXPECT_EQ(h.moment().detail, "1.2 MB");
  h.advance(2000);
  h.clear_log();
  h.send(msg::Download{{"/home/me/b.zip", 5}});
  // A second download that arrives while the first still shows merges into it: the text gives a
  // count and the detail is empty.
  EXPECT_EQ(h.moment().text, "2 downloads finished");
  EXPECT_EQ(h.moment().detail, "");
  EXPECT_TRUE(cues_of(h.log).empty()) << "a merge plays no cue";
  h.advance(2000);
  h.send(msg::Download{{"c.txt", 5}});
  EXPECT_EQ(h.moment().text, "3 downloads finished");
  EXPECT_EQ(h.moment().count, 3u);
  h.advance(2999);
  ASSERT_TRUE(h.state.moment) << "each merge extends the display by 3000 ms from its arrival";
  // A merged moment has no single file to open.
  EXPECT_FALSE(has<effect::Open>(h.send(intent::ClickMoment{}))) << "a merged moment opens nothing";

  // While a higher moment shows, a new download merges into the one waiting.
  Harness w;
  // The 60000 ms hook keeps the downloads waiting, so they merge in the queue.
  w.send(hook("busy", 60000));
  w.send(msg::Download{{"a", 1}});
  w.send(msg::Download{{"b", 1}});
  EXPECT_EQ(w.moment_text(), "busy");
  EXPECT_EQ(queued(w), std::vector<std::string>{"2 downloads finished"});
}

// The view says when the greeting's peek or a moment is on screen; their time counts from there,
// and a view that never says so holds them no more than 3000 ms longer.
TEST(Moments, DisplayTimeCountsFromTheViewsWordThatItIsOnScreen) {
  // painted_at is the time in ms after the start when Shown arrives, or nullopt for never; ends_at
  // is the time in ms after the start when the item must be gone.
  struct Case {
    const char* name;
    CoreMsg start;
    msg::Painted what;
    std::optional<std::uint64_t> painted_at;
    std::uint64_t ends_at;
  } cases[] = {
      {"greeting drawn at once", msg::ViewReady{true}, msg::Painted::peek, 0, 1400},
      {"greeting drawn late", msg::ViewReady{true}, msg::Painted::peek, 900, 2300},
      {"greeting never said drawn", msg::ViewReady{true}, msg::Painted::peek, std::nullopt, 4400},
      {"moment drawn late", hook("late", 1000), msg::Painted::moment, 700, 1700},
      {"moment never said drawn", hook("lost", 1000), msg::Painted::moment, std::nullopt, 4000},
      {"a word about the other part", hook("other", 1000), msg::Painted::peek, 0, 4000},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh harness with view_paints off, so Shown comes only from the row. The
    // peek lasts 1400 ms from the word: at 0 it ends at 1400, at 900 it ends at 2300, and with no
    // word it ends at 4400. The moment lasts 1000 ms: a word at 700 ends it at 1700, and with no
    // word it ends at 4000. A peek word does not count for a moment.
    Settings s;
    s.invisible = true;
    Harness h(s);
    h.view_paints = false;
    h.send(c.start);
    const auto showing = [&] {
      return std::holds_alternative<msg::ViewReady>(c.start) ? is_peek(h.state.surface)
                                                             : h.state.moment.has_value();
    };
    if (c.painted_at) {
      h.advance(*c.painted_at);
      h.send(msg::Shown{c.what});
      h.send(msg::Shown{c.what});  // a second word changes nothing
    }
    // ends_at is counted from kStart, so the time already spent is subtracted to land 1 ms before
    // the end.
    h.advance(c.ends_at - 1 - (h.now - Harness::kStart));
    EXPECT_TRUE(showing()) << c.name;
    h.advance(1);
    EXPECT_FALSE(showing()) << c.name;
  }

  // The next moment looks like the last one: nothing new is drawn, so no word comes, and what
  // shows is already on screen.
  Harness same;
  same.view_paints = false;
  same.send(hook("same", 1000));
  same.send(hook("same", 1000));
  same.send(msg::Shown{msg::Painted::moment});
  // The second moment took over at once. Its 1000 ms counts from that point without waiting for a
  // word, so it is still showing at 1999 ms and gone at 2000 ms.
  same.advance(1000);
  ASSERT_TRUE(same.state.moment);
  EXPECT_TRUE(same.state.queue.empty());
  same.advance(999);
  EXPECT_TRUE(same.state.moment);
  same.advance(1);
  EXPECT_FALSE(same.state.moment);

  // The pointer on it before the word: the hover's times rule, a late word does not restart it.
  Harness hover;
  hover.view_paints = false;
  // Leaving at 100 ms gives the 1500 ms grace time, so the moment ends at 1600 ms. The word at 200
  // ms does not restart it: it still shows at 1599 ms.
  hover.send(hook("held", 1000));
  hover.advance(100);
  hover.send(intent::HoverMoment{true});
  hover.send(intent::HoverMoment{false});
  hover.advance(100);
  hover.send(msg::Shown{msg::Painted::moment});
  hover.advance(1399);
  EXPECT_TRUE(hover.state.moment);
  hover.advance(1);
  EXPECT_FALSE(hover.state.moment);
}

TEST(Moments, ClickingOpensTheDownloadAndShowsTheNext) {
  Harness h;
  h.send(msg::Download{{"C:\\d\\a.zip", 1}});
  h.send(msg::UpdateReady{"3"});
  // The click opens the download's path and plays tap, and the queued update then shows with its
  // moment cue.
  const Effects e = h.send(intent::ClickMoment{});
  EXPECT_EQ(all_of<effect::Open>(e), std::vector<effect::Open>{{"C:\\d\\a.zip"}});
  EXPECT_EQ(cues_of(e), (std::vector<Cue>{Cue::tap, Cue::moment}));
  EXPECT_EQ(h.moment_text(), "Update ready");
}

TEST(Moments, HoverHoldsTheMomentAndLeavingGivesItAShortTime) {
  Harness h;
  h.send(hook("hello", 4000));
  h.send(intent::HoverMoment{true});
  // The hover holds the moment ten minutes past its 4000 ms; leaving then gives it 1500 ms.
  h.advance(600000);
  EXPECT_EQ(h.moment_text(), "hello");
  h.send(intent::HoverMoment{false});
  h.advance(1499);
  EXPECT_TRUE(h.state.moment);
  h.advance(1);
  EXPECT_FALSE(h.state.moment);
}

TEST(Moments, FullScreenLetsOnlyCriticalMomentsThrough) {
  Harness h;
  h.send(msg::Download{{"a.zip", 1}});
  // Full screen then clears both the shown moment and the queue, and a new download during full
  // screen yields no effects at all.
  h.send(hook("waiting"));  // pre-empts the download
  h.send(msg::Fullscreen{true});
  EXPECT_FALSE(h.state.moment);
  EXPECT_TRUE(h.state.queue.empty());
  EXPECT_TRUE(h.send(msg::Download{{"b.zip", 1}}).empty());

  // The first reading is the baseline; the drop to 8% then gives the critical battery moment.
  h.send(msg::Power{{false, true, 30}});
  h.send(msg::Power{{false, true, 8}});
  EXPECT_EQ(h.moment_text(), "Battery at 8%");
  EXPECT_EQ(h.moment().priority, Priority::critical);
  h.send(msg::Fullscreen{true});
  EXPECT_EQ(h.moment_text(), "Battery at 8%") << "a critical moment survives the purge";

  // The update is remembered even when full screen drops its moment.
  h.send(msg::UpdateReady{"9"});
  h.send(msg::Fullscreen{false});
  // Sending the same version again after full screen gives no effects, because the version was
  // remembered.
  EXPECT_TRUE(h.send(msg::UpdateReady{"9"}).empty());
}

TEST(Moments, MutedGroupsAndHooks) {
  Settings s;
  // Every group is muted.
  s.moments_off = {MomentGroup::charging,  MomentGroup::hooks,   MomentGroup::timers,
                   MomentGroup::downloads, MomentGroup::battery, MomentGroup::claude};
  Harness h(s);
  // The first reading is the baseline; the later readings would otherwise show On battery and
  // Charging.
  h.send(msg::Power{{true, true, 50}});
  h.send(msg::Power{{false, true, 50}});
  h.send(msg::Power{{true, true, 50}});
  h.send(hook("x"));
  h.send(msg::Download{{"a", 1}});
  // A 95% usage report that resets in an hour would otherwise give a high moment.
  h.send(msg::ClaudeUsage{h.now + 3600000, 95});
  EXPECT_FALSE(h.state.moment);
  h.send(msg::UpdateReady{"1"});
  EXPECT_EQ(h.moment_text(), "Update ready") << "updates cannot be muted";

  Settings off;
  off.hooks = false;
  Harness g(off);
  // With hooks off, a hook yields no effects at all.
  EXPECT_TRUE(g.send(hook("x")).empty());

  Harness q;
  // With sound off there is no cue, but the style still comes from the hook's icon and color.
  const Effects e = q.send(hook("quiet", 4000, false));
  EXPECT_EQ(q.moment().hook, (HookStyle{HookIcon::check, HookColor::ok}));
  EXPECT_TRUE(cues_of(e).empty());
  // Its own time, counted from the view's word that it is on screen.
  EXPECT_EQ(all_of<effect::SendLater>(q.log).back().delay_ms, 4000u);
}

// An empty text means the step must leave no moment.
struct Expect {
  std::string text;  // empty: no new moment
  std::string detail;
  Priority priority = Priority::normal;
};

TEST(Moments, PowerReadings) {
  struct Reading {
    PowerStatus p;
    Expect want;
  };
  // The 15% and 10% moments each show once per discharge, so 12% and 9% show nothing. Plugging in
  // shows Charging with the percent. Unplugging at 15% shows On battery rather than a low-battery
  // moment. A reading whose second field is false shows Charging with an empty detail.
  const std::vector<Reading> readings = {
      {{true, true, 80}, {}},  // the first reading never shows anything
      {{false, true, 50}, {"On battery", "50%"}},
      {{false, true, 15}, {"Battery at 15%", "", Priority::high}},
      {{false, true, 12}, {}},
      {{false, true, 10}, {"Battery at 10%", "", Priority::critical}},
      {{false, true, 9}, {}},
      {{true, true, 9}, {"Charging", "9%"}},
      {{false, true, 15}, {"On battery", "15%"}},  // just unplugged: no low-battery moment
      {{false, true, 10}, {"Battery at 10%", "", Priority::critical}},
      {{true, false, 255}, {"Charging", ""}},
  };
  Harness h;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    // 60000 ms between readings lets each moment expire, so only the new reading can set one.
    h.advance(60000);  // let the previous moment go
    h.send(msg::Power{readings[i].p});
    const Expect& want = readings[i].want;
    if (want.text.empty()) {
      EXPECT_FALSE(h.state.moment) << "reading " << i;
      continue;
    }
    ASSERT_TRUE(h.state.moment) << "reading " << i;
    EXPECT_EQ(h.moment().text, want.text) << "reading " << i;
    EXPECT_EQ(h.moment().detail, want.detail) << "reading " << i;
    EXPECT_EQ(h.moment().priority, want.priority) << "reading " << i;
  }
}

TEST(Moments, ChargerMomentsReplaceEachOther) {
  Harness h;
  h.send(msg::Power{{true, true, 50}});
  h.send(msg::Power{{false, true, 50}});
  // Unplugging and replugging replaces the charger moment instead of queuing a second one.
  h.send(msg::Power{{true, true, 50}});
  EXPECT_EQ(h.moment_text(), "Charging");
  EXPECT_TRUE(h.state.queue.empty());

  Harness q;
  q.send(hook("busy", 60000));
  q.send(msg::Power{{true, true, 50}});
  q.send(msg::Power{{false, true, 50}});
  q.send(msg::Power{{true, true, 50}});
  // While another moment shows, only the last charger moment waits.
  EXPECT_EQ(queued(q), std::vector<std::string>{"Charging"});
}

TEST(Moments, ClaudeUsageLevels) {
  struct Report {
    std::uint64_t resets_in_ms;
    std::uint8_t used;
    Expect want;
  };
  constexpr std::uint64_t kHour = 3600000;
  // The 80% and 90% levels each show once per reset window. 79% shows nothing, and 87% after the
  // 80% moment shows nothing. A new reset time two hours out arms the levels again. A reset time
  // equal to now means the window is already over, so nothing shows.
  const std::vector<Report> reports = {
      {kHour, 79, {}},
      {kHour, 85, {"Claude at 80% of your limit", "1h left", Priority::high}},
      {kHour, 87, {}},
      {kHour, 95, {"Claude at 90% of your limit", "1h left", Priority::high}},
      {2 * kHour, 85, {"Claude at 80% of your limit", "2h left", Priority::high}},
      {0, 95, {}},  // this window already reset
      {2 * kHour, 95, {"Claude at 90% of your limit", "2h left", Priority::high}},
  };
  Harness h;
  const std::uint64_t base = h.now;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    // Clearing the moment and the queue makes each row check only whether a new moment is made.
    h.state.moment.reset();
    h.state.queue.clear();
    const std::uint64_t resets = reports[i].resets_in_ms ? base + reports[i].resets_in_ms : h.now;
    h.send(msg::ClaudeUsage{resets, reports[i].used});
    const Expect& want = reports[i].want;
    if (want.text.empty()) {
      EXPECT_FALSE(h.state.moment) << "report " << i;
    } else {
      ASSERT_TRUE(h.state.moment) << "report " << i;
      EXPECT_EQ(h.moment().text, want.text) << "report " << i;
      EXPECT_EQ(h.moment().detail, want.detail) << "report " << i;
    }
  }
  // The window keeps its reset time and the highest level reported in it.
  EXPECT_EQ(h.state.claude_window, (ClaudeWindow{base + 2 * kHour, 90}));
}

}  // namespace
}  // namespace orvane::core::testing
