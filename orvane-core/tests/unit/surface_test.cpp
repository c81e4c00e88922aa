/*
 * Drives the surface state machine through the test Harness. Each test sets Settings, seeds or
 * builds up the harness state, sends messages or intents, moves the harness clock, and then checks
 * the surface along with the cues and effects that came back. The table test covers single
 * transitions from a chosen start under the invisible setting and the full-screen flag. The later
 * tests follow sequences over time: the remembered tool on reopening, the first greeting's 1400 ms
 * peek against repeated PointerLeft, and the Active flag sent on a later view ready.
 */
#include <gtest/gtest.h>

#include "harness.hpp"

namespace orvane::core::testing {
namespace {

// Turns a surface into comparable text: the kind, plus ':' and the tool's text when expanded_tool
// gives one. EXPECT_EQ can then compare two surfaces and print a readable mismatch.
std::string name_of(const Surface& s) {
  std::string out(surface_kind(s));
  if (auto tool = expanded_tool(s)) out += ":" + std::string(to_text(*tool));
  return out;
}

TEST(Surface, Transitions) {
  // One row per transition. invisible and fullscreen set the conditions, from is the starting
  // surface and msg is the single message sent. to is the expected surface, and cues are the exact
  // cues of that one send, compared in order as a vector.
  struct Case {
    const char* name;
    bool invisible;
    Surface from;
    bool fullscreen;
    CoreMsg msg;
    Surface to;
    std::vector<Cue> cues;
  };
  using namespace surface;
  // Reused expanded surfaces. now_playing is what a fresh harness expands a Peek to in the hover
  // open and expand rows.
  const Surface timers = Expanded{Tool::timers};
  const Surface now_playing = Expanded{Tool::now_playing};
  // The rows pair each message with edge starts. HoverOpen from Hidden and SelectTool on a Peek
  // change nothing and cue nothing. Full screen blocks Reveal, but it does not block the first
  // ViewReady greeting or turning invisible off.
  const std::vector<Case> cases = {
      {"reveal shows the peek", true, Hidden{}, false, msg::Reveal{}, Peek{}, {}},
      {"reveal is blocked by full screen", true, Hidden{}, true, msg::Reveal{}, Hidden{}, {}},
      {"reveal press hides a peek that rests",
       false,
       Peek{},
       false,
       msg::RevealPress{},
       Hidden{},
       {}},
      {"reveal press while expanded", false, timers, false, msg::RevealPress{}, timers, {}},
      {"hover open", true, Peek{}, false, msg::HoverOpen{}, now_playing, {Cue::open}},
      {"hover open while hidden", true, Hidden{}, false, msg::HoverOpen{}, Hidden{}, {}},
      {"expand", true, Peek{}, false, msg::Intent{intent::Expand{}}, now_playing, {Cue::open}},
      {"expand while expanded", true, timers, false, msg::Intent{intent::Expand{}}, timers, {}},
      {"pointer left a peek, rests hidden", true, Peek{}, false, msg::PointerLeft{}, Hidden{}, {}},
      {"pointer left a peek that rests", false, Peek{}, false, msg::PointerLeft{}, Peek{}, {}},
      {"pointer left expanded", false, timers, false, msg::PointerLeft{}, Peek{}, {Cue::close}},
      {"collapse expanded",
       true,
       timers,
       false,
       msg::Intent{intent::Collapse{}},
       Hidden{},
       {Cue::close}},
      {"collapse a peek", true, Peek{}, false, msg::Intent{intent::Collapse{}}, Hidden{}, {}},
      {"select another tool",
       true,
       timers,
       false,
       msg::Intent{intent::SelectTool{Tool::stats}},
       Expanded{Tool::stats},
       {Cue::tap}},
      {"select the shown tool",
       true,
       timers,
       false,
       msg::Intent{intent::SelectTool{Tool::timers}},
       timers,
       {}},
      {"select a tool on the peek",
       true,
       Peek{},
       false,
       msg::Intent{intent::SelectTool{Tool::stats}},
       Peek{},
       {}},
      {"full screen hides an open glorn",
       false,
       timers,
       false,
       msg::Fullscreen{true},
       Hidden{},
       {}},
      {"leaving full screen keeps it hidden",
       false,
       Hidden{},
       true,
       msg::Fullscreen{false},
       Hidden{},
       {}},
      {"hello done leaves a peek that is not the greeting's",
       true,
       Peek{},
       false,
       msg::HelloDone{},
       Peek{},
       {}},
      {"hello done after opening", true, timers, false, msg::HelloDone{}, timers, {}},
      {"view ready on a peek", true, Peek{}, false, msg::ViewReady{true}, Peek{}, {}},
      {"later view ready resting at the peek",
       false,
       Hidden{},
       false,
       msg::ViewReady{false},
       Peek{},
       {}},
      {"first greeting also in full screen",
       true,
       Hidden{},
       true,
       msg::ViewReady{true},
       Peek{},
       {Cue::drop}},
      {"invisible on hides a resting peek",
       false,
       Peek{},
       false,
       msg::Intent{intent::Change{change::Invisible{true}}},
       Hidden{},
       {}},
      {"invisible off shows the peek, full screen or not",
       true,
       Hidden{},
       true,
       msg::Intent{intent::Change{change::Invisible{false}}},
       Peek{},
       {}},
      {"invisible off keeps a revealed peek",
       true,
       Peek{},
       false,
       msg::Intent{intent::Change{change::Invisible{false}}},
       Peek{},
       {}},
      {"invisible leaves an open glorn",
       false,
       timers,
       false,
       msg::Intent{intent::Change{change::Invisible{true}}},
       timers,
       {}},
  };
  // Each row gets a fresh Harness, so rows share no state. The surface and the full-screen flag
  // are written straight into state rather than reached by messages.
  for (const auto& c : cases) {
    Settings s;
    s.invisible = c.invisible;
    Harness h(s);
    h.state.surface = c.from;
    h.state.fullscreen = c.fullscreen;
    // e holds only what this send produced, so the cue list counts this transition alone.
    const Effects e = h.send(c.msg);
    // Comparing name_of text lets a failure print both surfaces next to the row's name.
    EXPECT_EQ(name_of(h.state.surface), name_of(c.to)) << c.name;
    EXPECT_EQ(cues_of(e), c.cues) << c.name;
  }
}

// The first expand shows now_playing. After switching to stats, collapsing, and reopening by
// hover, the surface shows stats, so the chosen tool outlives the collapse.
TEST(Surface, OpeningShowsTheLastTool) {
  Harness h;
  h.send(msg::Reveal{});
  h.send(intent::Expand{});
  EXPECT_EQ(expanded_tool(h.state.surface), Tool::now_playing);
  h.send(intent::SelectTool{Tool::stats});
  h.send(intent::Collapse{});
  h.send(msg::Reveal{});
  h.send(msg::HoverOpen{});
  EXPECT_EQ(expanded_tool(h.state.surface), Tool::stats);
}

// The greeting's peek lasts exactly 1400 ms. It is still a peek at 1399, and at 1400 it rests as
// the setting says.
TEST(Surface, FirstGreetingDropsThePeekThenRests) {
  for (bool invisible : {true, false}) {
    Settings s;
    s.invisible = invisible;
    Harness h(s);
    h.send(msg::ViewReady{true});
    EXPECT_TRUE(is_peek(h.state.surface));
    h.advance(1399);
    EXPECT_TRUE(is_peek(h.state.surface));
    h.advance(1);
    // Comparing with invisible covers both outcomes: hidden when invisible is set, still a peek
    // when it is not.
    EXPECT_EQ(is_hidden(h.state.surface), invisible);
  }
  // Opened meanwhile: the end of the greeting leaves it open.
  Harness h;
  // This harness has default Settings, and expanding during the greeting keeps the surface
  // expanded past the 1400 ms mark.
  h.send(msg::ViewReady{true});
  h.send(intent::Expand{});
  h.advance(1400);
  EXPECT_TRUE(is_expanded(h.state.surface));
}

// The pointer watcher repeats PointerLeft every 300 ms while the pointer is away, so the greeting
// has to outlast those; the user's own moves still act on it.
TEST(Surface, GreetingOutlastsPointerLeft) {
  // Sends PointerLeft after each whole 300 ms step that stays at or before until, then advances
  // the rest so the clock lands exactly on until. From kStart to kStart + 1399 this sends four
  // PointerLefts, at 300, 600, 900 and 1200, then advances 199 ms.
  const auto left_every_300ms_until = [](Harness& h, std::uint64_t until) {
    while (h.now + 300 <= until) {
      h.advance(300);
      h.send(msg::PointerLeft{});
    }
    h.advance(until - h.now);
  };
  {
    Settings s;
    s.invisible = true;
    Harness h(s);
    h.send(msg::ViewReady{true});
    // Four PointerLefts arrive during the greeting with invisible set, and the peek still stands.
    left_every_300ms_until(h, Harness::kStart + 1399);
    EXPECT_TRUE(is_peek(h.state.surface));
    h.advance(1);
    // At 1400 ms the greeting's peek rests hidden because invisible is set.
    EXPECT_TRUE(is_hidden(h.state.surface));
    // After the greeting a reveal's peek goes at the next PointerLeft as before.
    h.send(msg::Reveal{});
    h.send(msg::PointerLeft{});
    EXPECT_TRUE(is_hidden(h.state.surface));
  }
  // Whatever ends the greeting's peek early, a peek that the pointer reveals later is no longer
  // the greeting's and goes at the next PointerLeft.
  const std::vector<std::pair<const char*, CoreMsg>> cases = {
      {"reveal press", msg::RevealPress{}},
      {"hover open", msg::HoverOpen{}},
      {"collapse", msg::Intent{intent::Collapse{}}},
  };
  // Each case sends one user move 300 ms into the greeting. One PointerLeft then hides the peek,
  // and a later Reveal's peek also goes at its first PointerLeft.
  for (const auto& [name, during] : cases) {
    Settings s;
    s.invisible = true;
    Harness h(s);
    h.send(msg::ViewReady{true});
    h.advance(300);
    h.send(during);
    h.send(msg::PointerLeft{});
    EXPECT_TRUE(is_hidden(h.state.surface)) << name;
    h.send(msg::Reveal{});
    h.send(msg::PointerLeft{});
    EXPECT_TRUE(is_hidden(h.state.surface)) << name;
  }
}

// ViewReady with false is a later view ready. Its only effect is Active, which is false on a fresh
// harness and true when the snapshot is live or an update is ready.
TEST(Surface, LaterGreetingHiddenReportsTheRealActiveFlag) {
  {
    Harness h;
    // kinds_of must equal a single Active kind, so no other effect may be sent.
    EXPECT_EQ(kinds_of(h.send(msg::ViewReady{false})), std::vector{kind<effect::Active>});
    EXPECT_EQ(all_of<effect::Active>(h.log), std::vector<effect::Active>{{false}});
  }
  {
    // A restored running timer keeps the live pill lit, so the view must stay at normal memory.
    Harness h;
    // A countdown running 60 s past now, with 60000 total and no pomodoro.
    h.send(msg::RestoreTimer{Timer{Until{h.now + 60000}, 60000, std::nullopt}});
    ASSERT_TRUE(h.snapshot().live);
    EXPECT_EQ(all_of<effect::Active>(h.send(msg::ViewReady{false})),
              std::vector<effect::Active>{{true}});
  }
  {
    Harness h;
    // A pending update alone also makes the later view ready report Active true.
    h.send(msg::UpdateReady{"1.2.0"});
    EXPECT_EQ(all_of<effect::Active>(h.send(msg::ViewReady{false})),
              std::vector<effect::Active>{{true}});
  }
}

}  // namespace
}  // namespace orvane::core::testing
