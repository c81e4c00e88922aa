/*
 * Table tests for the pure answer builders: the artwork scheme response, the daily greeting
 * decision over the state file, monitor labels, the settings and update info JSON, the glorn's x
 * position and the tray menu mapping. Each case runs through the function and compares exact
 * output, with the input streamed into the failure message.
 */
#include "orvane/shell/answers.hpp"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

// A stored picture gets status 200 and three headers in fixed order, with Content-Type last; a
// missing one gets 404, the same cache and cross-origin headers and an empty body.
TEST(ArtworkAnswer, ServesTheStoredPictureOrNotFound) {
  std::string type = "image/jpeg";
  std::vector<std::uint8_t> bytes{0xff, 0xd8, 0x00, 0x7f};
  auto hit = artwork_answer(&type, &bytes);
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(hit.headers, (decltype(hit.headers){{"Cache-Control", "max-age=31536000"},
                                                {"Access-Control-Allow-Origin", "*"},
                                                {"Content-Type", "image/jpeg"}}));
  EXPECT_EQ(hit.body, bytes);

  auto miss = artwork_answer(nullptr, nullptr);
  EXPECT_EQ(miss.status, 404);
  EXPECT_EQ(miss.headers, (decltype(miss.headers){{"Cache-Control", "max-age=31536000"},
                                                  {"Access-Control-Allow-Origin", "*"}}));
  EXPECT_TRUE(miss.body.empty());
}

// Anything but a bare type/subtype pair falls back to image/png: line breaks, parameters, empty
// halves, a second slash, an empty string. The check reads the last header because Content-Type
// comes last.
TEST(ArtworkAnswer, OnlyPlainMediaTypesReachTheHeader) {
  struct Case {
    const char* given;
    const char* served;
  } cases[] = {
      {"image/png", "image/png"},
      {"image/svg+xml", "image/svg+xml"},
      {"image/jpeg\r\nSet-Cookie: a=b", "image/png"},
      {"image/jpeg; charset=x", "image/png"},
      {"image/", "image/png"},
      {"/jpeg", "image/png"},
      {"jpeg", "image/png"},
      {"", "image/png"},
      {"image/jp/eg", "image/png"},
      {"image/j\xc3\xa9", "image/png"},
  };
  std::vector<std::uint8_t> bytes{1};
  for (auto& c : cases) {
    std::string type = c.given;
    auto answer = artwork_answer(&type, &bytes);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers.back().second, c.served) << c.given;
  }
}

// first_today is false only when the last last_hello is exactly today's string; numbers and null
// count as not today. A rewrite sets that key in place or appends it, keeps other values' text
// byte for byte but drops whitespace between top-level tokens, and collapses duplicates into the
// first position. Non-object, unreadable, null or deeply nested input is replaced by an object
// holding only last_hello.
TEST(DecideHello, RewritesStateJsonOnlyForTheDaysFirstGreeting) {
  const std::string today = "2026-12-15";
  struct Case {
    std::optional<std::string> stored;
    bool first;
    std::optional<std::string> rewrite;
  } cases[] = {
      {R"({"last_hello":"2026-12-15","timer":null})", false, std::nullopt},
      {R"({"timer":null,"last_hello":"2026-12-14","x":[1]})", true,
       R"({"timer":null,"last_hello":"2026-12-15","x":[1]})"},
      {R"({"timer":{"run":{"Paused":{"left_ms":5}},"total_ms":9,"pomodoro":null}})", true,
       R"({"timer":{"run":{"Paused":{"left_ms":5}},"total_ms":9,"pomodoro":null},"last_hello":"2026-12-15"})"},
      {R"({"last_hello":20261215})", true, R"({"last_hello":"2026-12-15"})"},
      {std::nullopt, true, R"({"last_hello":"2026-12-15"})"},
      {"[1,2]", true, R"({"last_hello":"2026-12-15"})"},
      {"{not json", true, R"({"last_hello":"2026-12-15"})"},
      {"null", true, R"({"last_hello":"2026-12-15"})"},
      // Every other key keeps its text to the byte: escapes, number forms, digits beyond 64 bits.
      {R"({"name":"caf\u00e9 \ud83c\udf75"})", true,
       R"({"name":"caf\u00e9 \ud83c\udf75","last_hello":"2026-12-15"})"},
      {R"( { "n" : [1, 2.50, 1e3] , "big":18446744073709551617,"last_hello":null} )", true,
       R"({"n":[1, 2.50, 1e3],"big":18446744073709551617,"last_hello":"2026-12-15"})"},
      {R"({"last_hello":"2026-12-14","last_hello":"2026-12-15","z":-0.0})", false, std::nullopt},
      {R"({"last_hello":"2026-12-15","last_hello":"2026-12-14","z":-0.0})", true,
       R"({"last_hello":"2026-12-15","z":-0.0})"},
      {"{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", true,
       R"({"last_hello":"2026-12-15"})"},
  };
  for (auto& c : cases) {
    auto d = decide_hello(c.stored, today);
    EXPECT_EQ(d.first_today, c.first) << c.stored.value_or("<none>");
    EXPECT_EQ(d.rewrite, c.rewrite) << c.stored.value_or("<none>");
  }
}

// The size is width and height divided by scale, rounded half away from zero: 2560/1.25 = 2048,
// 1366/1.5 ≈ 910.67 → 911, 1/2 = 0.5 → 1, 3/2 = 1.5 → 2. The primary flag gives "Primary monitor";
// otherwise the position is used.
TEST(MonitorLabel, LogicalSizesRoundHalvesAwayFromZero) {
  struct Case {
    std::size_t position;
    MonitorFacts m;
    const char* label;
  } cases[] = {
      {1, {"\\\\.\\DISPLAY1", 0, 0, 2560, 1440, 1.25, true}, "Primary monitor (2048 x 1152)"},
      {2, {"\\\\.\\DISPLAY2", 2560, 0, 4480, 1080, 1.0, false}, "Monitor 2 (1920 x 1080)"},
      {3, {"x", -1366, 0, 0, 768, 1.5, false}, "Monitor 3 (911 x 512)"},
      {2, {"x", 0, 0, 1, 3, 2.0, false}, "Monitor 2 (1 x 2)"},  // 0.5 and 1.5 round up
  };
  for (auto& c : cases) EXPECT_EQ(monitor_label(c.position, c.m), c.label);
}

// Keys appear in a fixed order: settings as given, monitors as name and label, then the two hooks
// fields, then the two status-line fields.
TEST(SettingsInfo, BuildsTheWholePictureInKeyOrder) {
  Json settings = Json::parse(R"({"invisible":false,"volume":60})");
  std::vector<MonitorFacts> monitors = {{"A", 0, 0, 2560, 1440, 1.25, true},
                                        {"B", 2560, 0, 4480, 1080, 1.0, false}};
  auto info = settings_info_json(
      settings, monitors, std::string(R"({"port":51723,"token":"ab12"})"),
      std::string(
          R"({"model":"x","statusLine":{"type":"command","command":"glorn claude-statusline"}})"));
  EXPECT_EQ(info.dump(),
            R"j({"settings":{"invisible":false,"volume":60},)j"
            R"j("monitors":[{"name":"A","label":"Primary monitor (2048 x 1152)"},)j"
            R"j({"name":"B","label":"Monitor 2 (1920 x 1080)"}],)j"
            R"("hooks_port":51723,"hooks_token":"ab12",)"
            R"("claude_connected":true,"claude_status_line":"glorn claude-statusline"})");
}

// The port must be a non-negative integer and keeps only its low 16 bits (65537 → 1); the token
// must be a string. Each field is judged on its own, and a missing, unreadable or non-object file
// gives null for both.
TEST(SettingsInfo, HooksFileCases) {
  struct Case {
    std::optional<std::string> hooks;
    const char* port;
    const char* token;
  } cases[] = {
      {std::nullopt, "null", "null"},
      {"not json", "null", "null"},
      {R"([51723,"t"])", "null", "null"},
      {R"({"token":"t"})", "null", R"("t")"},
      {R"({"port":-1,"token":7})", "null", "null"},
      {R"({"port":51723.5,"token":""})", "null", R"("")"},
      {R"({"port":65537,"token":"t"})", "1", R"("t")"},  // low 16 bits
      {R"({"port":0})", "0", "null"},
  };
  for (auto& c : cases) {
    auto info = settings_info_json(Json::object(), {}, c.hooks, std::nullopt);
    EXPECT_EQ(info["hooks_port"].dump(), c.port) << c.hooks.value_or("<none>");
    EXPECT_EQ(info["hooks_token"].dump(), c.token) << c.hooks.value_or("<none>");
  }
}

// Any string command under statusLine is reported, with or without a type. Connected is true only
// for an exact match to the expected command, so a trailing space fails. A non-object statusLine
// or a non-string command gives null.
TEST(SettingsInfo, ClaudeStatusLineCases) {
  struct Case {
    std::optional<std::string> claude;
    bool connected;
    const char* line;
  } cases[] = {
      {std::nullopt, false, "null"},
      {"{", false, "null"},
      {"[]", false, "null"},
      {R"({"statusLine":"glorn claude-statusline"})", false, "null"},
      {R"({"statusLine":{"command":42}})", false, "null"},
      {R"({"statusLine":{"type":"command","command":"ccline --x"}})", false, R"("ccline --x")"},
      {R"({"statusLine":{"command":"glorn claude-statusline "}})", false,
       R"("glorn claude-statusline ")"},
      {R"({"statusLine":{"command":"glorn claude-statusline"}})", true,
       R"("glorn claude-statusline")"},
  };
  for (auto& c : cases) {
    auto info = settings_info_json(Json::object(), {}, std::nullopt, c.claude);
    EXPECT_EQ(info["claude_connected"].get<bool>(), c.connected) << c.claude.value_or("<none>");
    EXPECT_EQ(info["claude_status_line"].dump(), c.line) << c.claude.value_or("<none>");
  }
}

// updates_here is true in both cases; ready carries the waiting version or null.
TEST(UpdateInfo, ReportsTheWaitingVersion) {
  EXPECT_EQ(update_info_json(std::nullopt).dump(), R"({"updates_here":true,"ready":null})");
  EXPECT_EQ(update_info_json("0.3.1").dump(), R"({"updates_here":true,"ready":"0.3.1"})");
}

// x is left plus half of what the full width leaves after the scaled glorn width, rounded half
// away from zero: 0..1881 at scale 1 centres at 700.5 → 701, and -1921..1000 gives -700.5 → -701.
// Out-of-range results clamp to the int32 limits, and NaN gives 0.
TEST(GlornX, CentresOnTheMonitorsFullWidth) {
  struct Case {
    std::int32_t left, right;
    double scale;
    std::int32_t x;
  } cases[] = {
      {0, 1920, 1.0, 720},
      {0, 1920, 1.5, 600},
      {-2560, 0, 1.25, -1580},
      {0, 1881, 1.0, 701},       // 700.5
      {-1921, 1000, 1.0, -701},  // -700.5 (away from zero)
      {0, 1920, std::numeric_limits<double>::quiet_NaN(), 0},
      {0, 0, -1e12, INT32_MAX},
      {0, 0, 1e12, INT32_MIN},
  };
  for (auto& c : cases)
    EXPECT_EQ(glorn_x(c.left, c.right, c.scale), c.x) << c.left << " " << c.scale;
}

// Four entries, with a disabled title and a separator first. Only the exact ids "quit" and
// "settings" act: case, surrounding text and trailing characters all give none.
TEST(Tray, MenuModelAndHandler) {
  auto menu = tray_menu_model();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].id, "title");
  EXPECT_EQ(menu[0].text, "Orvane");
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_TRUE(menu[1].separator);
  EXPECT_EQ(menu[2].id, "settings");
  EXPECT_EQ(menu[2].text, "Settings\xe2\x80\xa6");
  EXPECT_TRUE(menu[2].enabled);
  EXPECT_EQ(menu[3].id, "quit");
  EXPECT_EQ(menu[3].text, "Quit");

  EXPECT_EQ(tray_action("quit"), TrayAction::quit);
  EXPECT_EQ(tray_action("settings"), TrayAction::open_settings);
  for (const char* other : {"title", "", "Quit", "quit ", "Settings"}) {
    EXPECT_EQ(tray_action(other), TrayAction::none) << other;
  }
  // The length of 5 keeps the embedded NUL, so a prefix match would wrongly give quit.
  EXPECT_EQ(tray_action(std::string_view("quit\0", 5)), TrayAction::none);
}

}  // namespace
}  // namespace orvane::app
