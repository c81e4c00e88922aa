/*
 * Checks that read_notify and read_rate_limits turn a JSON body into a Notify or a RateLimits,
 * from either an object or an array. Fields left out take the struct's own defaults, and unknown
 * object keys are skipped. When a body is refused, the reader gives one message naming the first
 * problem and its line and column. The tests compare that text in full, so any change to wording
 * or positions shows up here.
 */
#include "orvane/app/hooks_body.hpp"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using core::HookColor;
using core::HookIcon;

// A body and the Notify it must read as. A Notify built from fewer values keeps its defaults for
// the rest, which is how the text-only cases state what the defaults are.
struct NotifyCase {
  const char* body;
  Notify want;
};

// The array form lists the fields by position: text, icon, color, duration, sound. A shorter array
// keeps the defaults for the fields after the last one given.
TEST(NotifyReader, AcceptsObjectsAndArraysWithDefaults) {
  const NotifyCase cases[] = {
      {R"({"text":"Build done"})", {"Build done"}},
      {R"({"text":"a","icon":"alert","color":"critical","duration":7,"sound":false})",
       {"a", HookIcon::alert, HookColor::critical, 7, false}},
      // Unknown keys of any shape are skipped.
      {R"({"extra":{"deep":[1,2,{"x":null}]},"text":"a","more":-1.5e3})", {"a"}},
      // The one-key object form of a variant.
      {R"({"text":"a","icon":{"bell":null},"color":{ "ok" : null }})",
       {"a", HookIcon::bell, HookColor::ok}},
      {R"(["done","bell"])", {"done", HookIcon::bell}},
      {R"(["t","spark","ember",0,false])", {"t", HookIcon::spark, HookColor::ember, 0, false}},
      {"\n {\"text\" : \"caf\\u00e9 \\ud83d\\ude00\\n\"} \r\n", {"caf\u00e9 \U0001F600\n"}},
  };
  for (const auto& c : cases) {
    auto got = read_notify(c.body);
    // ASSERT stops at the first failing case, so the comparison below never dereferences a refused
    // result.
    ASSERT_TRUE(got.ok()) << c.body << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

// body is a std::string, not a const char*, so the NUL cases can hold bytes past the NUL and keep
// their full length.
struct ErrorCase {
  std::string body;
  const char* description;
};

TEST(NotifyReader, DescribesTheFirstProblemWithItsPosition) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `text` at line 1 column 2"},
      {"{\n  \"icon\": \"bell\"\n}", "missing field `text` at line 3 column 1"},
      {R"({"text":"a","icon":"bell","icon":"x"})", "duplicate field `icon` at line 1 column 32"},
      {R"({"text":"a","icon":"rocket"})",
       "unknown variant `rocket`, expected one of `terminal`, `check`, `alert`, `info`, `bell`, "
       "`spark` at line 1 column 27"},
      {R"({"text":"a","color":"red"})",
       "unknown variant `red`, expected one of `neutral`, `ember`, `ok`, `warn`, `critical` at "
       "line 1 column 25"},
      {"null", "invalid type: null, expected struct Notify at line 1 column 4"},
      {"[]", "invalid length 0, expected struct Notify with 5 elements at line 1 column 2"},
      {R"(["a","bell","ok",1,true,6])", "trailing characters at line 1 column 25"},
      {R"({"text":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"text":"a","color":null})", "expected value at line 1 column 21"},
      {R"({"text":"a","duration":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {R"({"text":"a","duration":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 26"},
      {R"({"text":"a","sound":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 25"},
      {R"({"text":"a",})", "trailing comma at line 1 column 13"},
      {R"({"text":"a"} x)", "trailing characters at line 1 column 14"},
      {R"({"text":"a)", "EOF while parsing a string at line 1 column 10"},
      {"{\"t\u00e9\":@}", "expected value at line 1 column 7"},
      // A NUL byte is no JSON: it never ends the text early.
      {std::string("{\"text\":\"a\"}\0x", 14), "trailing characters at line 1 column 13"},
      {std::string("{\"text\":\"a\0\"}", 13),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto got = read_notify(c.body);
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_EQ(got.error(), c.description) << c.body;
  }
}

// Two hundred thousand brackets under a key the reader would otherwise skip. Only the phrase is
// checked, because the column depends on where the depth limit is reached.
TEST(NotifyReader, RefusesDeepNestingInSkippedValues) {
  std::string body =
      R"({"text":"a","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto got = read_notify(body);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("recursion limit exceeded"), std::string::npos) << got.error();
}

// Only five_hour is read: seven_day and other keys are skipped, and a null or missing five_hour
// leaves the default RateLimits. In the array form the outer array holds one element, the window,
// and the inner one gives used_percentage then resets_at. So [[-5,0]] reads as UsageWindow{-5, 0}.
TEST(RateLimitsReader, ReadsTheFiveHourWindowAndSkipsTheRest) {
  struct Case {
    const char* body;
    RateLimits want;
  };
  const Case cases[] = {
      {"{}", {}},
      {R"({"five_hour":null,"seven_day":{"used_percentage":3}})", {}},
      {R"({"model":"x","five_hour":{"used_percentage":81.5,"resets_at":1700000000,"k":1}})",
       {UsageWindow{81.5, 1700000000}}},
      {R"([[-5,0]])", {UsageWindow{-5, 0}}},
      {R"([null])", {}},
  };
  for (const auto& c : cases) {
    auto got = read_rate_limits(c.body);
    ASSERT_TRUE(got.ok()) << c.body << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

// The messages name the reader's own struct names, RateLimits and Window, and count the elements
// each array form expects (1 and 2).
TEST(RateLimitsReader, NamesItsOwnTypesInErrors) {
  const ErrorCase cases[] = {
      {R"({"five_hour":{"resets_at":1}})", "missing field `used_percentage` at line 1 column 28"},
      {R"({"five_hour":{"used_percentage":1}})", "missing field `resets_at` at line 1 column 34"},
      {R"({"five_hour":null,"five_hour":null})", "duplicate field `five_hour` at line 1 column 29"},
      {"[]", "invalid length 0, expected struct RateLimits with 1 element at line 1 column 2"},
      {"[[1]]", "invalid length 1, expected struct Window with 2 elements at line 1 column 4"},
      {R"({"five_hour":5})",
       "invalid type: integer `5`, expected struct Window at line 1 column 14"},
      {"true", "invalid type: boolean `true`, expected struct RateLimits at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto got = read_rate_limits(c.body);
    ASSERT_FALSE(got.ok()) << c.body;
    EXPECT_EQ(got.error(), c.description) << c.body;
  }
}

}  // namespace
}  // namespace orvane::app
