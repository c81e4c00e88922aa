/*
 * Tests the settings JSON reader and writers. The pretty form must match golden files byte for
 * byte and the compact form must match an inline literal. Reading fills absent keys with defaults
 * and clamps numbers into range. Any invalid input makes parse_settings fail, while
 * read_settings_text falls back to a default Settings. A monitor name holding quotes, control
 * bytes and invalid UTF-8 must still be written as JSON that parses back.
 */
#include "orvane/core/settings_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::core {
namespace {

std::string data_file(const std::string& name) {
  // Binary mode keeps line endings untranslated, which the byte-exact comparisons below depend on.
  std::ifstream in(std::string(ORVANE_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every field differs from its default, so the golden file and the round trip exercise each key's
// non-default path.
Settings custom_settings() {
  Settings s;
  s.invisible = false;
  s.moments_off = {MomentGroup::battery, MomentGroup::charging};
  s.pomodoro = {50, 10, 30};
  s.sounds = false;
  s.volume = 0;
  s.hooks = false;
  s.open_mode = OpenMode::hover;
  s.start_with_windows = false;
  s.auto_update = false;
  // In C++ this literal is the backslashed device name \\.\DISPLAY2, so the writer must escape
  // every backslash.
  s.monitor = "\\\\.\\DISPLAY2";
  return s;
}

TEST(SettingsFile, PrettyFormIsByteExactAndReadsBack) {
  EXPECT_EQ(settings_pretty_json(Settings{}), data_file("settings-default.json"));
  EXPECT_EQ(settings_pretty_json(custom_settings()), data_file("settings-custom.json"));
  // Reading the golden file back must give the same value that wrote it, closing the round trip.
  EXPECT_EQ(read_settings_text(data_file("settings-custom.json")), custom_settings());
  // The compact form keeps the same key order as the pretty form and writes an unset monitor as
  // null.
  EXPECT_EQ(settings_compact_json(Settings{}),
            R"({"invisible":true,"moments_off":[],"pomodoro":{"focus_min":25,"short_break_min":5,)"
            R"("long_break_min":15},"sounds":true,"volume":50,"hooks":true,"open_mode":"click",)"
            R"("start_with_windows":true,"auto_update":true,"monitor":null})");
}

TEST(SettingsFile, ReadsKeysWithDefaultsAndClamps) {
  struct Case {
    std::string text;
    std::function<void(Settings&)> want;  // applied to the defaults
  };
  const std::vector<Case> cases = {
      {R"({"volume": 80})", [](Settings& s) { s.volume = 80; }},
      {R"({"volume": 150})", [](Settings& s) { s.volume = 100; }},
      {R"({"pomodoro": {"focus_min": 0}})",
       [](Settings& s) {
         // A focus_min of 0 is raised to 5, and the two absent break lengths keep their defaults
         // of 5 and 15.
         s.pomodoro = {5, 5, 15};
       }},
      {R"({"pomodoro": {"focus_min": 120, "short_break_min": 0, "long_break_min": 75}})",
       [](Settings& s) {
         // Each length clamps on its own: 120 falls to 90, 0 rises to 1 and 75 falls to 60.
         s.pomodoro = {90, 1, 60};
       }},
      {R"({"pomodoro": [30, 2]})",
       [](Settings& s) {
         // The array form is positional, and its missing third element keeps the default long
         // break of 15.
         s.pomodoro = {30, 2, 15};
       }},
      {R"({"monitor": ""})", [](Settings& s) { s.monitor = ""; }},
      {R"({"theme": "dark", "theme": 1, "sounds": false})", [](Settings& s) { s.sounds = false; }},
      {R"({"moments_off": ["downloads", {"downloads": null}]})",
       [](Settings& s) {
         // A group may be named by a string or by a one-key object holding null, and repeated
         // groups are kept as given.
         s.moments_off = {MomentGroup::downloads, MomentGroup::downloads};
       }},
      {R"({"open_mode": {"hover": null}})", [](Settings& s) { s.open_mode = OpenMode::hover; }},
      {" \r\n\t[false, [\"hooks\"]] \n",
       [](Settings& s) {
         // A top-level array fills fields in order, so its first element sets invisible and its
         // second sets moments_off; whitespace, including CR, is allowed around it.
         s.invisible = false;
         s.moments_off = {MomentGroup::hooks};
       }},
  };
  for (const auto& c : cases) {
    Settings want;
    c.want(want);
    auto got = parse_settings(c.text);
    // ASSERT stops at the first failed parse and prints its error, since comparing an unusable
    // result would say nothing.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, want) << c.text;
  }
}

// One bad value resets every key, the valid ones included: the file is rewritten whole on the
// next change anyway.
TEST(SettingsFile, AnythingInvalidGivesAllDefaults) {
  // The texts include a BOM, null values, out-of-range or non-integer volumes, a wrongly cased
  // enum, an unknown group, repeated known keys, an array of 11 elements, trailing text, comments,
  // a bare string and an invalid UTF-8 byte.
  const std::vector<std::string> texts = {
      "",
      "   \n",
      "\xEF\xBB\xBF{\"volume\": 80}",
      R"({"volume": 80, "sounds": null})",
      R"({"volume": 256, "hooks": false})",
      R"({"volume": -1})",
      R"({"volume": 50.5})",
      R"({"volume": 1e1})",
      R"({"open_mode": "HOVER"})",
      R"({"moments_off": ["music"]})",
      R"({"moments_off": "downloads"})",
      R"({"monitor": 3})",
      R"({"volume": 80, "volume": 80})",
      R"({"pomodoro": {"focus_min": 30, "focus_min": 30}})",
      R"({"pomodoro": [1, 2, 3, 4]})",
      R"([true, [], [], true, 50, true, "click", true, true, null, 0])",
      R"({"volume": 80} x)",
      R"({"volume": 80} // note)",
      "\"text\"",
      "{\"monitor\": \"\xFF\"}",
      // The one-key form of a name holds null; an empty object is a wrong type like any other.
      R"({"open_mode": {"hover": {}}})",
      R"({"moments_off": [{"downloads": {}}]})",
      // Nesting beyond the limit, even under a key that would be skipped.
      "{\"theme\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
      std::string(100000, '[') + std::string(100000, ']'),
      // A NUL byte is no JSON, after the value or inside a string.
      std::string("{\"volume\": 5}\0{\"volume\": 7}", 27),
      std::string("{\"monitor\": \"a\0b\"}", 18),
  };
  for (const auto& text : texts) {
    // Both entry points are checked: parse_settings reports the failure and read_settings_text
    // hides it behind the defaults.
    EXPECT_FALSE(parse_settings(text).ok()) << text;
    EXPECT_EQ(read_settings_text(text), Settings{}) << text;
  }
}

TEST(SettingsFile, HostileMonitorNameStillWritesValidJson) {
  Settings s;
  // Seven bytes: a quote, a backslash, a newline, byte 0x01 and a lone 0xFF that is not valid
  // UTF-8.
  s.monitor = std::string("a\"b\\\n\x01\xFF", 7);
  const auto text = settings_pretty_json(s);
  auto back = parse_settings(text);
  ASSERT_TRUE(back.ok()) << text;
  // The escaped bytes come back unchanged, while 0xFF comes back as EF BF BD, the UTF-8 form of
  // U+FFFD.
  EXPECT_EQ(back->monitor, std::string("a\"b\\\n\x01\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace orvane::core
