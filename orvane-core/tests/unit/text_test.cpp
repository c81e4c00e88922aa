/*
 * Checks the text helpers through their outputs. tidy_text folds whitespace runs to one space,
 * trims the ends, drops control characters, repairs bad UTF-8 and cuts to 200 characters.
 * app_labels turns executable paths into distinct labels. repair_utf8 must agree with
 * is_valid_utf8, and append_json_string writes a quoted, escaped JSON string.
 */
#include "orvane/core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::core {
namespace {

TEST(TidyText, CleansWhitespaceAndControls) {
  struct Case {
    std::string in, out;
  };
  // A run of mixed whitespace becomes one space and the ends are trimmed, so an input of only
  // whitespace gives an empty string.
  const std::vector<Case> cases = {
      {"  hello \n\n\t world  ", "hello world"},
      {"a\xC2\xA0"
       "b",
       "a b"},  // no-break space
      {"a\x07"
       "b",
       "ab"},  // bell dropped, no space
      {"a\xC2\x9B"
       "b",
       "ab"},                                // U+009B dropped
      {"x\xC2\x85y\xE3\x80\x80z", "x y z"},  // NEL and ideographic space are whitespace
      {" \t\r\n ", ""},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // ill-formed byte repaired, not dropped
      {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_text(c.in), c.out) << c.in;
}

TEST(TidyText, KeepsAtMost200Characters) {
  // 250 letters are cut to 200. With 199 letters and a trailing space the result is 199, so
  // trimming happens as well as cutting.
  EXPECT_EQ(tidy_text(std::string(250, 'a')), std::string(200, 'a'));
  EXPECT_EQ(tidy_text(std::string(199, 'a') + " "), std::string(199, 'a'));
  // Characters, not bytes: 250 two-byte letters keep 200 letters.
  std::string wide;
  for (int i = 0; i < 250; ++i) wide += "\xC3\xA9";
  // size() counts bytes: 200 kept letters of two bytes each give 400, so no character is split.
  EXPECT_EQ(tidy_text(wide).size(), 400u);
}

TEST(AppLabels, NamesInOrderOfFirstAppearance) {
  // Labels are the file name with a trailing .exe or .EXE removed, whichever slash style the path
  // uses.
  EXPECT_EQ(
      app_labels({"C:\\Program Files\\Zoom\\Zoom.exe", "D:\\obs\\obs64.EXE", "/usr/bin/Recorder"}),
      (std::vector<std::string>{"Zoom", "obs64", "Recorder"}));
  // Duplicates are dropped by exact text. Teams given twice yields one label, but teams stays
  // separate because the comparison keeps letter case.
  EXPECT_EQ(app_labels({"C:\\a\\Teams.exe", "C:\\b\\Teams.exe", "C:\\c\\teams.exe"}),
            (std::vector<std::string>{"Teams", "teams"}));
  // The mixed-case .Exe suffix is kept whole, and two entries give no label. Both paths ending in
  // a backslash give an empty name, which is kept once.
  EXPECT_EQ(app_labels({"C:\\x\\Setup.Exe", "C:\\Orvane\\Orvane.exe", "C:\\o\\ORVANE.EXE",
                        "C:\\odd\\", "C:\\odd2\\"}),
            (std::vector<std::string>{"Setup.Exe", ""}));
}

// A truncated prefix of a valid sequence becomes one replacement. Bytes that can never start or
// continue a valid sequence each become their own replacement.
TEST(Utf8, RepairReplacesEachMaximalBadSubpart) {
  struct Case {
    std::string in, out;
  };
  // R is the replacement character U+FFFD as UTF-8 bytes.
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"\xC3", R},      // truncated two-byte sequence
      {"\xE2\x82", R},  // truncated three-byte sequence: one U+FFFD
      {"\xE2\x82"
       "A",
       R + "A"},
      {"\xC0\xAF", R + R},                  // overlong lead bytes are never valid
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80\x80", R + R},                  // stray continuation bytes
      {"\xF0\x9F\x98", R},                  // truncated four-byte sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
    // Input counts as valid exactly when repair leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(JsonString, EscapesAndRepairs) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\xFF"
       "x",
       "\"\xEF\xBF\xBDx\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
  };
  for (const auto& c : cases) {
    // append_json_string appends, so out starts empty for each case.
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace orvane::core
