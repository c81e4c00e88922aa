// Every reader of JSON text from outside, given text nested 100,000 levels deep: each takes it
// for unreadable (defaults, an empty object, its own error text) instead of building a value
// that a later copy, comparison or print would overflow the stack with.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "orvane/app/hooks.hpp"
#include "orvane/app/hooks_body.hpp"
#include "orvane/app/state_file.hpp"
#include "orvane/cli/claude_settings.hpp"
#include "orvane/core/intent_json.hpp"
#include "orvane/core/settings_json.hpp"
#include "orvane/shell/answers.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

const std::string kDeep = std::string(100000, '[') + std::string(100000, ']');

// `text` with the deep value under a key the reader would otherwise skip.
std::string beside(const std::string& members) {
  return "{" + members + ",\"x\":" + kDeep + "}";
}

TEST(OutsideJson, EveryReaderTakesDeepNestingForUnreadable) {
  const fs::path dir =
      fs::temp_directory_path() / ("orvane-deep-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  struct Case {
    const char* reader;
    std::string text;
    std::function<bool(const std::string&)> unreadable;
  };
  const Case cases[] = {
      {"settings.json", beside(R"("volume":80)"),
       [](const std::string& t) { return core::read_settings_text(t) == core::Settings{}; }},
      {"state.json timer",
       beside(R"("timer":{"run":{"Paused":{"left_ms":1}},"total_ms":1,"pomodoro":null})"),
       [](const std::string& t) { return state_members(t).empty(); }},
      {"state.json greeting", beside(R"("last_hello":"2026-12-15","keep":1)"),
       [](const std::string& t) {
         return decide_hello(t, "2026-12-15").rewrite == R"({"last_hello":"2026-12-15"})";
       }},
      {"a view's request", beside(R"("kind":"expand")"),
       [](const std::string& t) { return !core::read_intent_text(t).ok(); }},
      {"/notify body", beside(R"("text":"a")"),
       [](const std::string& t) { return !read_notify(t).ok(); }},
      {"/usage/claude body", beside(R"("five_hour":null)"),
       [](const std::string& t) { return !read_rate_limits(t).ok(); }},
      {"hooks.json", beside(R"("port":51723,"token":"t")"),
       [&](const std::string& t) {
         std::ofstream(dir / "hooks.json", std::ios::binary) << t;
         return !read_hooks_token(dir / "hooks.json");
       }},
      {"hooks.json and Claude Code's settings in the settings window",
       beside(R"("port":51723,"token":"t","statusLine":{"command":"glorn claude-statusline"})"),
       [](const std::string& t) {
         auto info = settings_info_json(Json::object(), {}, t, t);
         return info["hooks_port"].is_null() && info["hooks_token"].is_null() &&
                info["claude_status_line"].is_null();
       }},
      {"Claude Code's settings", beside(R"("statusLine":null)"),
       [](const std::string& t) { return !cli::parse_claude_settings(t).ok(); }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.unreadable(c.text)) << c.reader;
    EXPECT_TRUE(c.unreadable(kDeep)) << c.reader << ", the deep value alone";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::app
