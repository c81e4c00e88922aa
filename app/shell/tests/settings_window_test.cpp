// The settings window as the shell opens it, on the real backend under X: a tab asked for while
// it is open reaches its page as "show-tab" without loading it anew; no tab tells it nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "fw/fw.hpp"
#include "fw/testing.hpp"
#include "orvane/shell/windows.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using fw::Json;

// A settings page that records what reaches it: its tabs, and a mark of this document, which a
// reload would lose.
class SettingsPage final : public fw::Assets {
 public:
  std::optional<fw::Bytes> get(std::string_view path) const override {
    static const std::map<std::string, std::string> files = {
        {"/settings.html",
         R"(<!doctype html><html><head><meta charset="utf-8"><script src="/settings.js"></script>)"
         R"(</head><body>settings</body></html>)"},
        {"/settings.js", R"(
window.shown = [];
window.mark = Math.random();
window.subscribed = window.__host.call("host|subscribe", {
  event: "show-tab", target: { kind: "Any" },
  handler: window.__host.registerCallback((e) => window.shown.push(e.payload), false),
}).then(() => true);)"},
    };
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return fw::Bytes(it->second.begin(), it->second.end());
  }
  std::vector<std::string> script_hashes(std::string_view) const override { return {}; }
};

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A home of the test's own (set by its ctest entry), never the user's.
    if (const char* home = std::getenv("HOME")) std::filesystem::create_directories(home);
    fw::Context context;
    context.identity = {"Orvane settings window test", "0.3.0",
                        "test.orvane.settings." + std::to_string(getpid())};
    context.security_policy = "default-src 'self'; script-src 'self'";
    context.assets = std::make_shared<SettingsPage>();
    context.permissions.commands_by_label = {
        {settings_label, {std::string(fw::kSubscribeCommand)}}};
    auto app = fw::Builder().build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
  }

  // What the page's `expression` gives once `condition` holds there (bounded).
  Json once(const std::string& condition, const std::string& expression) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = fw::testing::evaluate(
          *app_, settings_label,
          "if (!(" + condition + ")) return null; return " + expression + ";", 2s);
      if (r.ok() && !r->is_null()) return *r;
      fw::testing::run_until(
          *app_, [] { return false; }, 50ms);
    }
    return Json();
  }
  void pump(std::chrono::milliseconds d) {
    fw::testing::run_until(
        *app_, [] { return false; }, d);
  }

  std::optional<fw::App> app_;
};

TEST_F(SettingsWindow, ATabAskedOfTheOpenWindowIsShownWithoutALoad) {
  open_settings_window(*app_, std::string("general"));
  pump(0ms);
  ASSERT_TRUE(app_->window(settings_label)) << "no settings window";
  const Json first =
      once("window.shown && window.subscribed", "[window.mark, location.hash, window.shown]");
  ASSERT_TRUE(first.is_array()) << "the page never subscribed";
  EXPECT_EQ(first[1], "#general");
  EXPECT_EQ(first[2], Json::array());

  // Each row: the tab asked for, and every tab the open page has been told of since it loaded.
  struct Row {
    std::optional<std::string> tab;
    Json shown;
  } rows[] = {
      {"hooks", Json::array({"hooks"})},
      {std::nullopt, Json::array({"hooks"})},  // the tray's choice: focus, no event
      {"general", Json::array({"hooks", "general"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tab.value_or("no tab"));
    open_settings_window(*app_, row.tab);
    pump(300ms);
    const Json seen = once("window.shown.length === " + std::to_string(row.shown.size()),
                           "[window.mark, location.hash, window.shown]");
    ASSERT_TRUE(seen.is_array()) << "the page was not told of the tab";
    EXPECT_EQ(seen[0], first[0]) << "the page was loaded anew";
    EXPECT_EQ(seen[1], "#general") << "the page was navigated";
    EXPECT_EQ(seen[2], row.shown);
  }
}

}  // namespace
}  // namespace orvane::app
