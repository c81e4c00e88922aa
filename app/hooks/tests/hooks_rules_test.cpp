/*
 * Covers the rules behind the hooks endpoint without sockets. RateLimiter is driven by explicit
 * millisecond times, notify_text tidies and cuts text, and token_matches checks the Authorization
 * header. handle_hooks_request is called directly and returns the status, the reply text and the
 * message it would pass on. A bad body's reply repeats the typed reader's description behind a
 * prefix for its route.
 */
#include <gtest/gtest.h>

#include <limits>

#include "orvane/app/hooks.hpp"

namespace orvane::app {
namespace {

// Trace: ten messages are accepted at 1000, 1100, …, 1900, and 1950 is the eleventh. At 11000 the
// entry from 1000 is exactly 10,000 ms old, so it has left the window and one slot opens. A second
// 11000 finds ten entries again (1100–1900 and 11000). At 11100 the entry from 1100 leaves in the
// same way.
TEST(RateLimiter, TenPerTenSecondsOnTheGivenClock) {
  RateLimiter limiter;
  for (std::uint64_t i = 0; i < 10; ++i) EXPECT_TRUE(limiter.admit(1000 + i * 100)) << i;
  EXPECT_FALSE(limiter.admit(1950));
  EXPECT_FALSE(limiter.admit(10999));  // the first entry is 1 ms short of leaving the window
  EXPECT_TRUE(limiter.admit(11000));   // exactly 10,000 ms after the first accepted message
  EXPECT_FALSE(limiter.admit(11000));
  EXPECT_TRUE(limiter.admit(11100));
  // A refusal records nothing: after a long pause the window is empty again.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.admit(50000)) << i;
}

// Runs of spaces, tabs and newlines become one space, and the ends are trimmed. Control characters
// are dropped, so text made only of them becomes empty. Text over 120 characters keeps 119 and
// adds an ellipsis. If the kept part ends in a space, that space is dropped too, which is why the
// 118-a case loses it.
TEST(NotifyText, TidiesAndCutsAt120Characters) {
  const std::string a119(119, 'a');
  // 120 copies of a character that takes two bytes in UTF-8, 240 bytes in all. The limit is
  // reached by character count, not by byte count.
  const std::string e120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"  two\n\n\twords ", "two words"},
      {a119 + "b", a119 + "b"},
      {a119 + "bc", a119 + "\u2026"},
      {std::string(118, 'a') + " bc", std::string(118, 'a') + "\u2026"},  // the space goes
      {e120, e120},                                                       // characters, not bytes
      {e120 + "x", e120.substr(0, 119 * 2) + "\u2026"},
      {"\x07\x01", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(notify_text(c.in), c.want) << c.in;
}

// The header must be exactly "Bearer", one space and the token, compared case for case. An empty
// token never matches, even against a header that is empty or bare.
TEST(TokenMatch, WholeHeaderMustMatch) {
  const std::string token = "0123abcd";
  EXPECT_TRUE(token_matches("Bearer 0123abcd", token));
  EXPECT_FALSE(token_matches("bearer 0123abcd", token));
  EXPECT_FALSE(token_matches("Bearer 0123ABCD", token));
  EXPECT_FALSE(token_matches("Bearer 0123abc", token));
  EXPECT_FALSE(token_matches("Bearer  0123abcd", token));
  EXPECT_FALSE(token_matches("Bearer", ""));
  EXPECT_FALSE(token_matches("", ""));
}

// Every post carries the header "Bearer tok", which matches the token "tok", and all posts within
// one test share the same limiter.
class HandleRequest : public ::testing::Test {
 protected:
  HooksResponse post(const std::string& target, const std::string& body) {
    return handle_hooks_request({"POST", target, "Bearer tok", body}, "tok", true, limiter, 0);
  }
  RateLimiter limiter;
};

// ClaudeUsage is built from the reset time and then the percentage. resets_at is in seconds and
// becomes milliseconds: 1700000000 → 1700000000000. Where that product would overflow, it stays at
// the u64 maximum, as with 18446744073709552. 18446744073709551 × 1000 = 18446744073709551000
// still fits. The percentage drops its fraction (99.9 → 99) and is held to 0–100, so -5 → 0, and
// 250 and 1e300 → 100.
TEST_F(HandleRequest, UsageReportsBecomeClaudeUsage) {
  struct Case {
    std::string body;
    std::optional<core::msg::ClaudeUsage> want;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"{}", std::nullopt},
      {R"({"five_hour":null})", std::nullopt},
      {R"({"five_hour":{"used_percentage":99.9,"resets_at":1700000000}})",
       core::msg::ClaudeUsage{1700000000000, 99}},
      {R"({"five_hour":{"used_percentage":-5,"resets_at":0}})", core::msg::ClaudeUsage{0, 0}},
      {R"({"five_hour":{"used_percentage":250,"resets_at":18446744073709552}})",
       core::msg::ClaudeUsage{max, 100}},
      {R"({"five_hour":{"used_percentage":1e300,"resets_at":18446744073709551}})",
       core::msg::ClaudeUsage{18446744073709551000u, 100}},
  };
  for (const auto& c : cases) {
    HooksResponse r = post("/usage/claude", c.body);
    // A report without a five_hour window is still accepted with 202; it just produces no message.
    ASSERT_EQ(r.status, 202) << c.body << ": " << r.body;
    if (!c.want) {
      EXPECT_FALSE(r.msg) << c.body;
      continue;
    }
    ASSERT_TRUE(r.msg);
    EXPECT_EQ(std::get<core::msg::ClaudeUsage>(*r.msg), *c.want) << c.body;
  }
}

// The reply names the problem the way the typed reader does, column for column.
TEST_F(HandleRequest, BadBodiesAnswerTheTypedReadersText) {
  // The route matters because each one has its own prefix: "bad message:" for /notify and "bad
  // usage report:" for /usage/claude.
  struct Case {
    std::string target;
    std::string body;
    std::string reply;
  };
  // Deep enough to pass the nesting limit. The reported column is where the limit is hit, not the
  // end of the brackets.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      // An icon or colour is a string or the one-key object: anything else is no value there.
      {"/notify", R"({"text":"a","icon":null})", "bad message: expected value at line 1 column 20"},
      {"/notify", R"({"text":"a","icon":true})", "bad message: expected value at line 1 column 20"},
      {"/notify", R"({"text":"a","color":false})",
       "bad message: expected value at line 1 column 21"},
      {"/notify", R"({"text":"a","icon":-1.5})", "bad message: expected value at line 1 column 20"},
      {"/notify", R"({"text":"a","icon":[]})", "bad message: expected value at line 1 column 20"},
      // The brace opens the one-key form; its closing brace is where the name should be.
      {"/notify", R"({"text":"a","icon":{}})", "bad message: expected value at line 1 column 21"},
      {"/notify", R"({"text":"a","icon":{"bell":1}})",
       "bad message: invalid type: integer `1`, expected unit at line 1 column 28"},
      {"/notify", R"({"text":"a","icon":{"bell":{}}})",
       "bad message: invalid type: map, expected unit at line 1 column 27"},
      {"/notify", R"({"text":"a","icon":{"bell":null,"x":null}})",
       "bad message: expected value at line 1 column 31"},
      {"/notify", R"({"text":"a","icon":{1:null}})",
       "bad message: invalid type: integer `1`, expected variant identifier at line 1 column 21"},
      // Numbers are described as the double they read as, in its shortest decimal form.
      {"/notify", R"({"text":"a","duration":-0})",
       "bad message: invalid type: floating point `-0`, expected u64 at line 1 column 25"},
      {"/notify", R"({"text":"a","duration":1e3})",
       "bad message: invalid type: floating point `1000`, expected u64 at line 1 column 26"},
      {"/notify", R"({"text":"a","duration":18446744073709551616})",
       "bad message: invalid type: floating point `18446744073709552000`, expected u64 at line 1 "
       "column 43"},
      {"/notify", R"({"text":"a","duration":1e-7})",
       "bad message: invalid type: floating point `0.0000001`, expected u64 at line 1 column 27"},
      {"/notify", R"({"text":"a","duration":1e-400})",
       "bad message: invalid type: floating point `0`, expected u64 at line 1 column 29"},
      {"/notify", R"({"text":"a","duration":1e400})",
       "bad message: number out of range at line 1 column 28"},
      // Cut texts.
      {"/notify", "[", "bad message: EOF while parsing a list at line 1 column 1"},
      {"/notify", R"(["a")", "bad message: EOF while parsing a list at line 1 column 4"},
      {"/notify", R"(["a",)", "bad message: EOF while parsing a value at line 1 column 5"},
      {"/notify", R"({"text":"a",)", "bad message: EOF while parsing a value at line 1 column 12"},
      {"/notify", R"(["a","bell","ok",1,true})",
       "bad message: trailing characters at line 1 column 24"},
      // Nesting beyond the one limit, even in a value that would be skipped.
      {"/notify", R"({"text":"a","x":)" + deep + "}",
       "bad message: recursion limit exceeded at line 1 column 144"},
      {"/usage/claude", R"({"five_hour":{"used_percentage":-0,"resets_at":-0}})",
       "bad usage report: invalid type: floating point `-0`, expected u64 at line 1 column 49"},
      {"/usage/claude", "[[1,2]", "bad usage report: EOF while parsing a list at line 1 column 6"},
      {"/usage/claude", R"({"k":)" + deep + "}",
       "bad usage report: recursion limit exceeded at line 1 column 133"},
  };
  // No refused body produces a message for the core.
  for (const auto& c : cases) {
    HooksResponse r = post(c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.body.substr(0, 60);
    EXPECT_EQ(r.body, c.reply) << c.body.substr(0, 60);
    EXPECT_FALSE(r.msg);
  }
  // -0 is a floating point, but a used percentage may be one.
  HooksResponse r = post("/usage/claude", R"({"five_hour":{"used_percentage":-0,"resets_at":1}})");
  // -0 as a percentage reads as 0, and resets_at 1 gives 1000 ms, whereas -0 as resets_at was
  // refused above.
  ASSERT_EQ(r.status, 202) << r.body;
  ASSERT_TRUE(r.msg);
  EXPECT_EQ(std::get<core::msg::ClaudeUsage>(*r.msg), (core::msg::ClaudeUsage{1000, 0}));
}

// The duration is given in seconds and stored in milliseconds. It defaults to 3 s when absent, a 0
// becomes 1 s, and anything above 30 s is capped at 30 s. The query string in "/notify?from=test"
// does not change the route.
TEST_F(HandleRequest, NotifyBecomesHookWithCappedDuration) {
  struct Case {
    std::string body;
    std::uint64_t duration_ms;
  };
  const Case cases[] = {{R"({"text":"x"})", 3000},
                        {R"({"text":"x","duration":0})", 1000},
                        {R"({"text":"x","duration":7})", 7000},
                        {R"({"text":"x","duration":31})", 30000},
                        {R"({"text":"x","duration":1000000})", 30000}};
  for (const auto& c : cases) {
    HooksResponse r = post("/notify?from=test", c.body);
    ASSERT_EQ(r.status, 202) << c.body << ": " << r.body;
    ASSERT_TRUE(r.msg);
    const auto& hook = std::get<core::msg::Hook>(*r.msg);
    EXPECT_EQ(hook.duration_ms, c.duration_ms) << c.body;
  }
  // The Hook fields run text, duration_ms, sound, color, icon. The text arrives already tidied by
  // notify_text, and sound false is passed through unchanged.
  HooksResponse r =
      post("/notify", R"({"text":"  Tests\tfailed ","icon":"alert","color":"warn","sound":false})");
  ASSERT_TRUE(r.msg);
  EXPECT_EQ(
      std::get<core::msg::Hook>(*r.msg),
      (core::msg::Hook{"Tests failed", 3000, false, core::HookColor::warn, core::HookIcon::alert}));
}

}  // namespace
}  // namespace orvane::app
