/*
 * Checks the formatting and naming helpers. size_text picks KB, MB or GB, file_name_of takes the
 * last path part, time_left_text rounds up to whole minutes, and duration_text gives m:ss or
 * h:mm:ss. The enum name tables must round-trip through their parsers.
 */
#include <gtest/gtest.h>

#include "orvane/core/moment.hpp"
#include "orvane/core/timer.hpp"

namespace orvane::core {
namespace {

TEST(Texts, SizeText) {
  // Below 1048576 bytes, sizes are whole KB rounded up: 1 byte gives 1 KB, 1025 gives 2 KB, and
  // 1048575 gives 1024 KB. Above that comes MB and then GB with one decimal, and the uint64
  // maximum must still format.
  const std::vector<std::pair<std::uint64_t, const char*>> cases = {
      {0, "0 KB"},
      {1, "1 KB"},
      {1025, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1310720, "1.2 MB"},  // 1.25 exactly: the tie goes to the even digit
      {1835008, "1.8 MB"},  // 1.75 exactly: up to the even digit
      {1415577, "1.3 MB"},  // 1.34999...
      {1415578, "1.4 MB"},  // 1.35000...
      {1572864, "1.5 MB"},
      {1677721, "1.6 MB"},  // 1.5999...
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {3758096384, "3.5 GB"},
      {18446744073709551615ull, "17179869184.0 GB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(size_text(bytes), want) << bytes;
}

TEST(Texts, FileName) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"C:\\Users\\me\\Downloads\\report.pdf", "report.pdf"},
      {"/home/me/a.tar.gz", "a.tar.gz"},
      {"C:\\mixed/path\\x", "x"},
      {"plain.txt", "plain.txt"},
      {"C:\\Downloads\\", ""},
  };
  // Both slash kinds separate parts, and a trailing separator leaves an empty name.
  for (const auto& [path, want] : cases) EXPECT_EQ(file_name_of(path), want) << path;
}

TEST(Texts, TimeLeft) {
  // Time left is rounded up to whole minutes, then split into hours and minutes with a zero minute
  // part dropped. For example, 59.5 minutes gives 60, shown as 1h, and 5h59m plus 1 ms gives 6h.
  const std::vector<std::pair<std::uint64_t, const char*>> cases = {
      {1, "1m left"},
      {30000, "1m left"},
      {60000, "1m left"},
      {60001, "2m left"},
      {59 * 60000, "59m left"},
      {59 * 60000 + 30000, "1h left"},
      {61 * 60000, "1h 1m left"},
      {120 * 60000, "2h left"},
      {5 * 3600000 + 59 * 60000 + 1, "6h left"},
  };
  // Only end minus now matters, so a fixed now is enough.
  const std::uint64_t now = 1'750'000'000'000;
  for (const auto& [left, want] : cases) EXPECT_EQ(time_left_text(now, now + left), want) << left;
}

TEST(Texts, Duration) {
  // Durations truncate to whole seconds, so 999 ms gives 0:00 and 59999 gives 0:59. An hour field
  // appears from 3600000 ms.
  const std::vector<std::pair<std::uint64_t, const char*>> cases = {
      {0, "0:00"},          {999, "0:00"},         {59999, "0:59"},
      {60000, "1:00"},      {25 * 60000, "25:00"}, {3599999, "59:59"},
      {3600000, "1:00:00"}, {5400000, "1:30:00"},  {36000000 + 61000, "10:01:01"},
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(duration_text(ms), want) << ms;
}

TEST(Texts, NamesRoundTrip) {
  // Every table name must parse and print back the same text. The dereference relies on each parse
  // succeeding.
  for (auto name : kMomentKindNames) EXPECT_EQ(to_text(*moment_kind_from_text(name)), name);
  for (auto name : kHookColorNames) EXPECT_EQ(to_text(*hook_color_from_text(name)), name);
  EXPECT_EQ(hook_icon_from_text("Terminal"), std::nullopt) << "names match case and all";
  EXPECT_EQ(priority_from_text("critical"), Priority::critical);
  // Priority values are ordered, with normal below high.
  EXPECT_LT(Priority::normal, Priority::high);
}

}  // namespace
}  // namespace orvane::core
