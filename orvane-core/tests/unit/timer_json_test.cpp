/*
 * Checks reading and writing a stored Timer as JSON. read_timer accepts a keyed object with extra
 * keys, a run tag holding an object or an array, a two-element top-level array, and phases written
 * as a string or as a one-key object holding null. It rejects wrong types, letter case,
 * duplicates, fractions, and missing or doubled fields. timer_to_json writes one keyed form, and
 * that form reads back equal.
 */
#include "orvane/core/timer_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::core {
namespace {

// A parse failure is recorded as a failed expectation and returns a default Value, so the
// read_timer check that follows still runs.
json::Value parse(const std::string& text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

TEST(StoredTimer, ReadsEveryAcceptedForm) {
  struct Case {
    std::string text;
    Timer want;
  };
  // Timer fields in order: run state, total_ms, and an optional Pomodoro of phase and focus_done.
  const Timer paused{Paused{60000}, 600000, std::nullopt};
  const Timer focus{Until{1750000000000}, 1500000, Pomodoro{PomodoroPhase::focus, 0}};
  const Timer long_break{Paused{1}, 900000, Pomodoro{PomodoroPhase::long_break, 4}};
  // Key order does not matter, extra keys and a null pomodoro are ignored, and a bare top-level
  // array gives no pomodoro.
  const std::vector<Case> cases = {
      {R"({"run":{"Paused":{"left_ms":60000}},"total_ms":600000})", paused},
      {R"({"run":{"Paused":{"left_ms":60000}},"total_ms":600000,"pomodoro":null,"x":[1]})", paused},
      {R"({"run":{"Paused":[60000]},"total_ms":600000})", paused},
      {R"([{"Paused":{"left_ms":60000}},600000])", paused},
      {R"({"run":{"Until":{"ends_at_ms":1750000000000}},"total_ms":1500000,)"
       R"("pomodoro":{"phase":"focus","focus_done":0}})",
       focus},
      {R"({"total_ms":900000,"pomodoro":[{"long_break":null},4],"run":{"Paused":{"left_ms":1}}})",
       long_break},
  };
  for (const auto& c : cases) {
    auto t = read_timer(parse(c.text));
    // ASSERT stops the row before a failed result is dereferenced.
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error();
    EXPECT_EQ(*t, c.want) << c.text;
  }
}

TEST(StoredTimer, RejectsMalformedEntries) {
  // Rejected: non-objects, a run given as a string, a negative end, a missing run or total, two
  // run tags, wrong tag or phase case, 1.0 for an integer, a repeated key, a missing focus_done,
  // and arrays of length one or four.
  const std::vector<std::string> texts = {
      "null",
      "5",
      R"("timer")",
      R"({"run":"Paused","total_ms":1})",
      R"({"run":{"Until":{"ends_at_ms":-5}},"total_ms":1})",
      R"({"total_ms":1})",
      R"({"run":{"Paused":{"left_ms":1}}})",
      R"({"run":{"Paused":{"left_ms":1},"Until":{"ends_at_ms":1}},"total_ms":1})",
      R"({"run":{"paused":{"left_ms":1}},"total_ms":1})",
      R"({"run":{"Paused":{"left_ms":1.0}},"total_ms":1})",
      R"({"run":{"Paused":{"left_ms":1}},"total_ms":1,"total_ms":1})",
      R"({"run":{"Paused":{"left_ms":1}},"total_ms":1,"pomodoro":{"phase":"Focus","focus_done":0}})",
      R"({"run":{"Paused":{"left_ms":1}},"total_ms":1,"pomodoro":{"phase":"focus"}})",
      R"([{"Paused":{"left_ms":1}}])",
      R"([{"Paused":{"left_ms":1}},1,null,4])",
      // The one-key form of a phase holds null; an empty object is no unit here.
      R"({"run":{"Paused":{"left_ms":1}},"total_ms":1,"pomodoro":{"phase":{"focus":{}},"focus_done":0}})",
  };
  for (const auto& text : texts) EXPECT_FALSE(read_timer(parse(text)).ok()) << text;
}

TEST(StoredTimer, WritesTheNormalForm) {
  const Timer paused{Paused{312000}, 600000, std::nullopt};
  // The written form names every field and writes pomodoro as null when there is none.
  EXPECT_EQ(timer_to_json(paused).dump(),
            R"({"run":{"Paused":{"left_ms":312000}},"total_ms":600000,"pomodoro":null})");
  const Timer focus{Until{1750000000000}, 1500000, Pomodoro{PomodoroPhase::short_break, 2}};
  EXPECT_EQ(timer_to_json(focus).dump(),
            R"({"run":{"Until":{"ends_at_ms":1750000000000}},"total_ms":1500000,)"
            R"("pomodoro":{"phase":"short_break","focus_done":2}})");
  // An absent timer writes as JSON null.
  EXPECT_EQ(timer_to_json(std::optional<Timer>()).dump(), "null");
  // Round trip: the written form reads back equal to the timer.
  auto back = read_timer(timer_to_json(focus));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, focus);
}

}  // namespace
}  // namespace orvane::core
