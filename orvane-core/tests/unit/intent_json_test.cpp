/*
 * Tests read_intent_text and read_intent against JSON text. One table holds accepted forms, each
 * compared with the expected Intent. A second table holds rejected forms, each compared with its
 * exact error text. A last test checks that a Value parsed elsewhere or built in code reads the
 * same way.
 */
#include "orvane/core/intent_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::core {
namespace {

// On failure, the text and the error are recorded and a default Intent is returned, so the table
// continues and the comparison that follows fails too.
Intent read_ok(const std::string& text) {
  auto r = read_intent_text(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Intent{};
}

TEST(IntentReader, ReadsEveryFormTheViewsSend) {
  struct Case {
    std::string text;
    Intent want;
  };
  using namespace intent;
  // These rows show several rules. Unknown extra fields such as "x" are ignored. kind may come
  // after the other fields. A numeric kind selects by variant index: 0 is countdown, 9 is lap and
  // 4 is volume. Unit variants may be written as a string or as a single-key map. Arrays give the
  // tag first and then the fields in order. ms accepts the largest u64, and volume accepts 250
  // because it still fits a u8. A monitor name that is null or missing gives an empty Monitor.
  const std::vector<Case> cases = {
      {R"({"kind":"expand"})", Expand{}},
      {R"({"kind":"expand","x":1})", Expand{}},
      {R"({"kind":"collapse"})", Collapse{}},
      {R"({"kind":"click_moment"})", ClickMoment{}},
      {R"({"kind":"select_tool","tool":"stats"})", SelectTool{Tool::stats}},
      {R"({"tool":{"timers":null},"kind":"select_tool"})", SelectTool{Tool::timers}},
      {R"({"kind":"select_tool","tool":{"timers":{}}})", SelectTool{Tool::timers}},
      {R"(["select_tool","stats"])", SelectTool{Tool::stats}},
      {R"({"kind":"hover_moment","over":true})", HoverMoment{true}},
      {R"(["hover_moment",true])", HoverMoment{true}},
      {R"({"kind":"media","command":"next"})", Media{MediaControl::next}},
      {R"({"kind":"timer","command":{"kind":"countdown","ms":1500000}})",
       Timer{timer_cmd::Countdown{1500000}}},
      {R"({"kind":"timer","command":{"kind":0,"ms":60000}})", Timer{timer_cmd::Countdown{60000}}},
      {R"(["timer",["countdown",18446744073709551615]])",
       Timer{timer_cmd::Countdown{18446744073709551615ull}}},
      {R"({"kind":"timer","command":{"kind":"lap"}})", Timer{timer_cmd::Lap{}}},
      {R"({"kind":"timer","command":{"kind":9}})", Timer{timer_cmd::Lap{}}},
      {R"({"kind":"timer","command":{"kind":"pause"}})", Timer{timer_cmd::Pause{}}},
      {R"({"kind":"change","change":{"kind":"volume","percent":40}})", Change{change::Volume{40}}},
      {R"({"kind":"change","change":{"kind":4,"percent":250}})", Change{change::Volume{250}}},
      {R"({"kind":"change","change":{"kind":"monitor","name":null}})", Change{change::Monitor{}}},
      {R"({"kind":"change","change":{"kind":"monitor"}})", Change{change::Monitor{}}},
      {R"({"kind":"change","change":{"kind":"monitor","name":"\\\\.\\DISPLAY2"}})",
       Change{change::Monitor{"\\\\.\\DISPLAY2"}}},
      {R"({"kind":"change","change":{"kind":"pomodoro","focus_min":0,"short_break_min":0,"long_break_min":0}})",
       Change{change::Pomodoro{0, 0, 0}}},
      {R"({"kind":"change","change":{"kind":"moment","moment":"downloads","on":false}})",
       Change{change::Moment{MomentGroup::downloads, false}}},
      {R"(["change",["open_mode",{"hover":null}]])", Change{change::OpenMode{OpenMode::hover}}},
      {R"({"kind":"change","change":{"kind":"auto_update","on":true}})",
       Change{change::AutoUpdate{true}}},
  };
  // The text is streamed so that a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(read_ok(c.text), c.want) << c.text;
}

TEST(IntentReader, FailureTexts) {
  struct Case {
    std::string text, error;
  };
  // An unknown variant lists every accepted name in order. In the array form, the length counts
  // the values after the tag, so ["hover_moment"] reports 0. A wrong JSON type and an out-of-range
  // number are different errors: 1.5 and "5" are invalid types, while -1000 and 300 are invalid
  // values. 4294967296 is one past the largest u32. A kind of 10 with 10 variants fails the index
  // bound, while -1 is not a variant identifier at all. Both {} and [] report the missing kind.
  const std::vector<Case> cases = {
      {R"({"kind":"EXPAND"})",
       "unknown variant `EXPAND`, expected one of `expand`, `collapse`, `select_tool`, "
       "`hover_moment`, `click_moment`, `media`, `timer`, `change`"},
      {R"({"kind":"media","command":"play"})",
       "unknown variant `play`, expected one of `toggle`, `next`, `prev`"},
      {R"({"kind":"change","change":{"kind":"open_mode","mode":"HOVER"}})",
       "unknown variant `HOVER`, expected `click` or `hover`"},
      {R"({"kind":"timer","command":{"kind":"Lap"}})",
       "unknown variant `Lap`, expected one of `countdown`, `pomodoro`, `pause`, `resume`, "
       "`cancel`, `skip`, `stopwatch_start`, `stopwatch_pause`, `stopwatch_reset`, `lap`"},
      {R"({})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"timer","command":{"kind":"countdown"}})", "missing field `ms`"},
      {R"({"kind":"change","change":{"kind":"moment","on":true}})", "missing field `moment`"},
      {R"({"kind":"expand","kind":"expand"})", "duplicate field `kind`"},
      {R"({"kind":"hover_moment","over":true,"over":false})", "duplicate field `over`"},
      {R"(["hover_moment"])",
       "invalid length 0, expected struct variant Intent::HoverMoment with 1 element"},
      {R"(["change",["moment","downloads"]])",
       "invalid length 1, expected struct variant SettingChange::Moment with 2 elements"},
      {R"(["change",["pomodoro",25]])",
       "invalid length 1, expected struct variant SettingChange::Pomodoro with 3 elements"},
      {R"(["change",["monitor"]])",
       "invalid length 0, expected struct variant SettingChange::Monitor with 1 element"},
      {R"(["expand",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["select_tool","stats","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"("expand")", R"(invalid type: string "expand", expected internally tagged enum Intent)"},
      {R"({"kind":"timer","command":"pause"})",
       R"(invalid type: string "pause", expected internally tagged enum TimerCommand)"},
      {R"({"kind":"change","change":null})",
       "invalid type: null, expected internally tagged enum SettingChange"},
      {R"({"kind":"timer","command":{"kind":"countdown","ms":1.5}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"kind":"change","change":{"kind":"volume","percent":40.0}})",
       "invalid type: floating point `40.0`, expected u8"},
      {R"({"kind":"timer","command":{"kind":"countdown","ms":"5"}})",
       R"(invalid type: string "5", expected u64)"},
      {R"({"kind":"hover_moment","over":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"kind":"change","change":{"kind":"sounds","on":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"kind":"change","change":{"kind":"monitor","name":3}})",
       "invalid type: integer `3`, expected a string"},
      {R"({"kind":"select_tool","tool":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"kind":"select_tool","tool":[]})", "invalid type: sequence, expected string or map"},
      {R"({"kind":"select_tool","tool":{"timers":true}})",
       "invalid type: boolean `true`, expected unit"},
      {R"({"kind":2,"tool":"stats"})", "invalid type: integer `2`, expected variant identifier"},
      {R"({"kind":"timer","command":{"kind":-1}})",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":"timer","command":{"kind":"countdown","ms":-1000}})",
       "invalid value: integer `-1000`, expected u64"},
      {R"({"kind":"change","change":{"kind":"volume","percent":300}})",
       "invalid value: integer `300`, expected u8"},
      {R"({"kind":"change","change":{"kind":"pomodoro","focus_min":4294967296,"short_break_min":1,"long_break_min":1}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"change","change":{"kind":10}})",
       "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {R"({"kind":"select_tool","tool":{"timers":null,"stats":null}})",
       "invalid value: map, expected map with a single key"},
      // The first problem in document order wins.
      {R"({"kind":"change","change":{"kind":"moment","on":1,"moment":"x"}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"change","change":{"kind":"moment","moment":"x","on":1}})",
       "unknown variant `x`, expected one of `charging`, `battery`, `downloads`, `timers`, "
       "`hooks`, `claude`"},
  };
  for (const auto& c : cases) {
    auto r = read_intent_text(c.text);
    // ASSERT_FALSE leaves the test, so r.error() below is read only from a failed result.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// The command's argument may also arrive as a value parsed elsewhere; the reader is the same.
TEST(IntentReader, ReadsAParsedValue) {
  // The command comes as a positional array inside an object intent.
  auto v = json::Value::parse(R"({"kind":"timer","command":["countdown",5]})");
  auto r = read_intent(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Intent(intent::Timer{timer_cmd::Countdown{5}}));
  // Built in code, the numbers are signed integers; they read the same.
  const json::Value built = {{"kind", "timer"}, {"command", {{"kind", 0}, {"ms", 7}}}};
  // The streamed error is evaluated only when the assertion fails, so error() is never read from a
  // successful result.
  ASSERT_TRUE(read_intent(built).ok()) << read_intent(built).error();
  EXPECT_EQ(*read_intent(built), Intent(intent::Timer{timer_cmd::Countdown{7}}));
}

}  // namespace
}  // namespace orvane::core
