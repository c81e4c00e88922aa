/*
 * Tests the guards for outside JSON text: the nesting limit, the strict parse that refuses a text
 * instead of throwing, and the raw member list. The raw member list must give back every byte of
 * untouched members when one key is set or added. Each refused text must also come out of `parse`
 * discarded, which shows that the limit applies before any value is built.
 */
#include "orvane/json/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace orvane::json {
namespace {

// Writes `levels` openings, then `inner`, then as many closings; nested(2, "{\"a\":", "}", "1")
// gives {"a":{"a":1}}, two levels.
std::string nested(std::size_t levels, std::string_view open = "[", std::string_view close = "]",
                   std::string_view inner = "") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(OutsideText, NestingBeyondTheLimitIsRefusedBeforeAnythingIsBuilt) {
  struct Case {
    std::string text;
    bool within;
  };
  // 128 levels is exactly the limit and passes, while 129 fails. In the escape rows, `\"` keeps
  // the quote inside the string, so the 100,000 braces stay text. `\\` followed by `"` closes the
  // string, so the nested(128) after it opens at levels 2 to 129 and is refused.
  const Case cases[] = {
      {nested(kMaxDepth), true},
      {nested(kMaxDepth + 1), false},
      {nested(100000), false},
      {nested(100000, "{\"a\":", "}", "1"), false},
      {nested(kMaxDepth, "{\"a\":", "}", "1"), true},
      // Unclosed levels count as well: a parser builds them before it finds the text cut.
      {std::string(100000, '['), false},
      // Brackets inside strings are text, also behind escaped quotes and backslashes.
      {"[\"" + std::string(100000, '[') + "\"]", true},
      {"[\"\\\"" + std::string(100000, '{') + "\"]", true},
      {"[\"\\\\\"," + nested(kMaxDepth) + "]", false},
      {"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nesting_within(c.text), c.within) << c.text.substr(0, 40);
    if (!c.within) {
      // Only the refused rows are parsed; the 100,000-deep ones that pass are plain strings.
      EXPECT_TRUE(parse(c.text).is_discarded()) << c.text.substr(0, 40);
    }
  }
  // A text at the limit must survive a full build and print, the operations that recurse once per
  // level.
  EXPECT_EQ(parse(nested(kMaxDepth)).dump(), nested(kMaxDepth));
}

TEST(OutsideText, ParseIsStrictAndNeverThrows) {
  // Covered here are no text, whitespace only, a trailing comma, text after the value, a cut
  // literal, a byte that is no UTF-8 and a comment.
  for (const char* bad : {"", " ", "[1,]", "{\"a\":1} x", "tru", "\"\xFF\"", "// c\n1"}) {
    EXPECT_TRUE(parse(bad).is_discarded()) << bad;
  }
  // nlohmann's lexer ends its input at a NUL; a NUL anywhere makes the text no JSON.
  for (std::string_view bad : {std::string_view("{\"a\":1}\0{", 9), std::string_view("\0", 1),
                               std::string_view("{\"a\":\"x\0\"}", 10)}) {
    EXPECT_TRUE(parse(bad).is_discarded()) << bad.size();
    EXPECT_FALSE(object_members(bad).has_value()) << bad.size();
  }
  // Whitespace around the value is accepted, and the printed form is compact.
  EXPECT_EQ(parse(" {\"a\":[1,2.5]} ").dump(), R"({"a":[1,2.5]})");
}

TEST(OutsideText, ObjectMembersKeepTheirTextAsWritten) {
  // The text has spaces around a colon and a number too big for 64 bits. It has a key written as
  // an escape, and a string value holding `}` and an escaped quote. It also has `2.50` and `-0.0`,
  // which a built value would not print back as written.
  const std::string text =
      " {\"a\" : [1, 2.50, 1e3],\"b\":18446744073709551617,\n\"\\u0063\":{\"x\":\"}\\\"\"} ,"
      "\"d\":-0.0,\"e\":\"s\"}";
  auto members = object_members(text);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 5u);
  EXPECT_EQ((*members)[0].key, "a");
  EXPECT_EQ((*members)[0].value_text, "[1, 2.50, 1e3]");
  EXPECT_EQ((*members)[1].value_text, "18446744073709551617");
  // `key` is the decoded name, while `key_text` keeps the escape exactly as written.
  EXPECT_EQ((*members)[2].key, "c");
  EXPECT_EQ((*members)[2].key_text, "\"\\u0063\"");
  EXPECT_EQ((*members)[2].value_text, "{\"x\":\"}\\\"\"}");
  EXPECT_EQ((*members)[3].value_text, "-0.0");
  set_member(*members, "e", "true");
  set_member(*members, "new", "null");
  // The leading space and the blanks around the comma between members are gone. The spaces inside
  // the array value stay, `e` changes in place and `new` goes last.
  EXPECT_EQ(object_text(*members),
            "{\"a\":[1, 2.50, 1e3],\"b\":18446744073709551617,\"\\u0063\":{\"x\":\"}\\\"\"},"
            "\"d\":-0.0,\"e\":true,\"new\":null}");
  ASSERT_NE(find_member(*members, "c"), nullptr);
  EXPECT_EQ(find_member(*members, "z"), nullptr);
}

TEST(OutsideText, ObjectMembersOfOtherTexts) {
  EXPECT_EQ(object_members("{}")->size(), 0u);
  auto twice = object_members(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(twice);
  // The key written twice keeps its first place and takes its last value.
  EXPECT_EQ(object_text(*twice), R"({"a":3,"b":2})");
  for (std::string bad : {"[1,2]", "1", "null", "{\"a\":}", "\xEF\xBB\xBF{}", ""}) {
    EXPECT_FALSE(object_members(bad)) << bad;
  }
  // The outer object adds a level to the member's 128, giving 129, so the whole text is refused.
  EXPECT_FALSE(object_members("{\"a\":" + nested(kMaxDepth) + "}"));
}

}  // namespace
}  // namespace orvane::json
