/*
 * Tests for parse_call, which turns a framework invocation into a Command, NotOurs or BadArgs, and
 * for reported_size. Each case builds its invocation through the call helper, then inspects which
 * alternative came back and its fields or error text.
 */
#include "orvane/shell/commands.hpp"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

// Parses the argument text with fw::Json::parse and fixes the window label, so every case looks
// like a call from the glorn.
ParsedCall call(const std::string& name, const char* args = "{}") {
  fw::Invocation inv;
  inv.command = name;
  inv.args = fw::Json::parse(args);
  inv.window_label = "glorn";
  return parse_call(inv);
}

// Returns a placeholder instead of failing, so an assertion on the wrong alternative still prints
// something readable.
std::string error_of(const ParsedCall& p) {
  auto* bad = std::get_if<BadArgs>(&p);
  return bad ? bad->error : "<no error>";
}

// Each name maps to a fixed index of the Command variant, and extra arguments are ignored. Names
// match exactly; case, trailing spaces and unknown names give NotOurs rather than BadArgs.
TEST(ParseCall, EveryCommandNameIsRecognisedExactly) {
  struct Case {
    const char* name;
    const char* args;
    std::size_t index;
  } cases[] = {
      {"send_intent", R"({"intent":{"kind":"expand"}})", 0},
      {"report_glorn", R"({"w":200,"h":30.5})", 1},
      {"open_settings", R"({"tab":"hooks"})", 2},
      {"current_snapshot", "{}", 3},
      {"view_ready", R"({"ignored":1})", 4},
      {"settings_info", "{}", 5},
      {"update_info", "{}", 6},
      {"apply_update", "{}", 7},
      {"claude_connect", "{}", 8},
      {"claude_disconnect", "{}", 9},
      {"report_shown", R"({"what":"moment"})", 10},
  };
  for (auto& c : cases) {
    auto parsed = call(c.name, c.args);
    auto* cmd = std::get_if<Command>(&parsed);
    ASSERT_NE(cmd, nullptr) << c.name << ": " << error_of(parsed);
    EXPECT_EQ(cmd->index(), c.index) << c.name;
  }
  for (const char* other : {"Send_intent", "view_ready ", "quit", "", "host|subscribe"}) {
    EXPECT_TRUE(std::holds_alternative<NotOurs>(call(other))) << other;
  }
}

// A missing or mistyped argument gives BadArgs with the prefix naming the argument and the
// command, followed by the reader's own message. A tab that is null or absent reads as no tab.
TEST(ParseCall, ArgumentsAreReadWithTheFrameworksErrorTexts) {
  auto report = call("report_glorn", R"({"w":200,"h":30})");
  auto& glorn = std::get<command::ReportGlorn>(std::get<Command>(report));
  EXPECT_EQ(glorn.w, 200);
  EXPECT_EQ(glorn.h, 30);

  auto no_tab = call("open_settings", R"({"tab":null})");
  EXPECT_FALSE(std::get<command::OpenSettings>(std::get<Command>(no_tab)).tab);
  EXPECT_FALSE(std::get<command::OpenSettings>(std::get<Command>(call("open_settings"))).tab);

  EXPECT_EQ(std::get<command::ReportShown>(std::get<Command>(call("report_shown", R"({"what":"peek"})")))
                .what,
            core::msg::Painted::peek);

  struct Case {
    const char* name;
    const char* args;
    const char* prefix;
  } cases[] = {
      {"report_shown", R"({"what":"banner"})", "invalid args `what` for command `report_shown`: "},
      {"report_shown", "{}", "invalid args `what` for command `report_shown`: "},
      {"report_glorn", R"({"w":200})", "invalid args `h` for command `report_glorn`: "},
      {"report_glorn", R"({"w":"200","h":1})", "invalid args `w` for command `report_glorn`: "},
      {"open_settings", R"({"tab":3})", "invalid args `tab` for command `open_settings`: "},
      {"send_intent", "{}", "invalid args `intent` for command `send_intent`: "},
      {"send_intent", R"({"intent":{"kind":"explode"}})",
       "invalid args `intent` for command `send_intent`: "},
      {"send_intent", R"({"intent":{"kind":"select_tool"}})",
       "invalid args `intent` for command `send_intent`: "},
  };
  for (auto& c : cases) {
    std::string error = error_of(call(c.name, c.args));
    // rfind with position 0 matches only at the start, so this is a starts-with test.
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << c.args << " -> " << error;
    EXPECT_GT(error.size(), std::string(c.prefix).size()) << "the reader's message follows";
  }
}

// Only a height strictly above 1 gives a size, so 0 and exactly 1 give nothing.
TEST(ReportedSize, OnlyAHeightAboveOneIsAShape) {
  EXPECT_EQ(reported_size(200, 0), std::nullopt);
  EXPECT_EQ(reported_size(200, 1.0), std::nullopt);
  EXPECT_EQ(reported_size(200, 1.5), (GlornSize{200, 1.5}));
  EXPECT_EQ(reported_size(-5, 30), (GlornSize{-5, 30}));  // w is stored unchecked
}

}  // namespace
}  // namespace orvane::app
