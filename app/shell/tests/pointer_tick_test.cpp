#include "orvane/shell/pointer_tick.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

// What the pointer and the shared state look like at a moment of a scripted trace.
struct Frame {
  double x = 960;
  double y = 500;
  bool pressed = false;
  std::optional<GlornSize> size;
  bool hover = false;
};

Frame at(double x, double y, bool pressed = false, std::optional<GlornSize> size = {},
         bool hover = false) {
  Frame f;
  f.x = x;
  f.y = y;
  f.pressed = pressed;
  f.size = size;
  f.hover = hover;
  return f;
}

struct Seen {
  std::uint64_t t;
  std::string what;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.what << "@" << s.t;
}

struct Monitor {
  double left = 0, top = 0, right = 1920, scale = 1;
};

const char* name_of(PointerSignal s) {
  switch (s) {
    case PointerSignal::reveal:
      return "reveal";
    case PointerSignal::reveal_press:
      return "press";
    case PointerSignal::hover_open:
      return "hover";
    case PointerSignal::pointer_left:
      return "left";
  }
  return "?";
}

// Runs ticks on a virtual clock that advances by each tick's sleep, as the thread would.
std::vector<Seen> run(const std::function<Frame(std::uint64_t)>& script, std::uint64_t until,
                      Monitor m = {}) {
  std::vector<Seen> seen;
  PointerState state = pointer_start(script(0).hover);
  for (std::uint64_t t = 0; t <= until;) {
    Frame f = script(t);
    pointer_begin_tick(state, f.hover);
    PointerSample in{m.left, m.top, m.right, m.scale, f.x, f.y, f.pressed, t, f.size};
    PointerStep step = pointer_finish_tick(state, in);
    for (auto s : step.signals) seen.push_back({t, name_of(s)});
    if (step.set_click_through) seen.push_back({t, *step.set_click_through ? "ct:on" : "ct:off"});
    t += step.sleep_ms;
  }
  return seen;
}

std::size_t count(const std::vector<Seen>& seen, const std::string& what, std::uint64_t from = 0,
                  std::uint64_t to = UINT64_MAX) {
  std::size_t n = 0;
  for (auto& s : seen) n += s.what == what && s.t >= from && s.t < to;
  return n;
}

const GlornSize peek{200, 30};

TEST(PointerTick, RestingOnTheStripRevealsOncePerStay) {
  auto seen = run([](auto t) { return at(960, t < 1000 || t >= 1200 ? 5.0 : 500.0); }, 2000);
  // 16 ms ticks: the rest starts at 0 and the first tick at or after 150 ms is 160.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Seen{160, "reveal"}));
  EXPECT_EQ(count(seen, "reveal", 0, 1000), 1u);
  EXPECT_EQ(count(seen, "reveal", 1000, 2001), 1u);  // back on the strip: a new stay
  EXPECT_EQ(count(seen, "ct:off"), 0u);              // no shape: never interactive
}

TEST(PointerTick, MovingPointerNeverRests) {
  // 4 logical pixels further along the strip on every 16 ms tick.
  auto seen = run([](auto t) { return at(900 + static_cast<double>(t) / 4, 5); }, 480);
  EXPECT_EQ(count(seen, "reveal"), 0u);
}

TEST(PointerTick, PressOnTheStripBlocksRevealsUntilThePointerLeaves) {
  auto seen = run(
      [](auto t) {
        if (t < 100) return at(960, 500, true);
        if (t < 300) return at(960, 5, true);  // dragging something to the top edge
        if (t < 1000) return at(960, 5, false);
        if (t < 1100) return at(960, 500, false);
        return at(960, 5, false);
      },
      1600);
  EXPECT_EQ(count(seen, "reveal", 0, 1100), 0u);
  EXPECT_EQ(count(seen, "reveal", 1100, 1601), 1u);
}

TEST(PointerTick, PressRightAfterARevealBecomesOneRevealPress) {
  auto seen = run([](auto t) { return at(960, 5, t >= 260); }, 1000);
  EXPECT_EQ(seen, (std::vector<Seen>{{160, "reveal"}, {272, "press"}}));
}

TEST(PointerTick, GuardKeepsTheFreshPeekClickThrough) {
  // The view reports the peek one tick after the reveal; the window turns interactive only
  // once the 200 ms guard has run out.
  auto seen = run(
      [](auto t) {
        Frame f = at(960, 5);
        if (t > 160) f.size = peek;
        return f;
      },
      600);
  EXPECT_EQ(seen, (std::vector<Seen>{{160, "reveal"}, {368, "ct:off"}}));
}

TEST(PointerTick, HoverModeOpensAfterADwell) {
  auto inside = [](bool hover) {
    return [hover](auto) { return at(960, 20, false, peek, hover); };
  };
  EXPECT_EQ(run(inside(true), 1000), (std::vector<Seen>{{0, "ct:off"}, {400, "hover"}}));
  EXPECT_EQ(run(inside(false), 1000), (std::vector<Seen>{{0, "ct:off"}}));
}

TEST(PointerTick, ChangingTheOpenModeRestartsTheDwell) {
  auto seen = run([](auto t) { return at(960, 20, false, peek, !(t >= 208 && t < 224)); }, 1000);
  EXPECT_EQ(count(seen, "hover"), 1u);
  EXPECT_EQ(count(seen, "hover", 624, 625), 1u);
}

TEST(PointerTick, PointerAwayFromAKnownShapeRepeatsPointerLeft) {
  auto away = [](std::optional<GlornSize> size) {
    return [size](auto) { return at(960, 300, false, size); };
  };
  // 50 ms ticks below the 200-pixel band; every message starts a new 300 ms period.
  EXPECT_EQ(run(away(peek), 1000),
            (std::vector<Seen>{{300, "left"}, {650, "left"}, {1000, "left"}}));
  // No shape (hidden, or a reported height of 0): nothing at all.
  EXPECT_TRUE(run(away(std::nullopt), 1000).empty());
}

TEST(PointerTick, ClickThroughFollowsTheShape) {
  auto seen = run(
      [](auto t) {
        Frame f = at(960, t < 100 ? 20.0 : 100.0, false, peek);
        if (t >= 300) f.y = 25;
        return f;
      },
      400);
  EXPECT_EQ(seen, (std::vector<Seen>{{0, "ct:off"}, {112, "ct:on"}, {304, "ct:off"}}));
}

TEST(PointerTick, StripBoundsAreInclusiveInLogicalPixels) {
  // A monitor right of the primary at 150 %: 1920 logical pixels wide, centre at x = 3360.
  Monitor m{1920, 0, 4800, 1.5};
  struct Case {
    double x, y;
    bool reveals;
  } cases[] = {
      {3360, 0, true},        {3360 + 180, 15, true},    // c = 120, dy = 10
      {3360 - 180, 15, true}, {3360 + 181.5, 5, false},  // c = 121
      {3360, 16.5, false},                               // dy = 11
      {3360, -1.5, false},                               // above the monitor
  };
  for (auto& c : cases) {
    auto seen = run([&](auto) { return at(c.x, c.y); }, 400, m);
    EXPECT_EQ(count(seen, "reveal"), c.reveals ? 1u : 0u) << c.x << "," << c.y;
  }
}

TEST(PointerTick, TickLengthFollowsTheDistanceFromTheTopEdge) {
  struct Case {
    std::optional<double> y;
    std::uint32_t sleep;
  } cases[] = {{199.9, 16}, {200, 50}, {-400, 16}, {std::nullopt, 50}};
  for (auto& c : cases) {
    PointerState state = pointer_start(false);
    PointerSample in;
    in.x = 100;
    in.y = c.y;
    EXPECT_EQ(pointer_finish_tick(state, in).sleep_ms, c.sleep);
  }
  // A broken geometry (scale 0) hits nothing and polls slowly.
  PointerState state = pointer_start(false);
  PointerSample in{0, 0, 1920, 0, 960.0, 0.0, false, 0, peek};
  auto step = pointer_finish_tick(state, in);
  EXPECT_EQ(step.sleep_ms, 50u);
  EXPECT_FALSE(step.set_click_through);
}

TEST(PointerTick, UnreadablePointerChangesNothing) {
  PointerState state = pointer_start(true);
  state.dwell_on = true;
  state.guard_on = true;
  PointerSample in;  // no position
  in.size = peek;
  auto step = pointer_finish_tick(state, in);
  EXPECT_TRUE(step.signals.empty());
  EXPECT_FALSE(step.set_click_through);
  EXPECT_TRUE(state.dwell_on);
  EXPECT_TRUE(state.guard_on);
}

TEST(PointerTick, MonitorIsRecheckedEverySixtiethTick) {
  PointerState state = pointer_start(false);
  std::vector<std::uint32_t> checks;
  for (std::uint32_t i = 1; i <= 180; ++i) {
    if (pointer_begin_tick(state, false)) checks.push_back(i);
  }
  EXPECT_EQ(checks, (std::vector<std::uint32_t>{60, 120, 180}));
}

}  // namespace
}  // namespace orvane::app
