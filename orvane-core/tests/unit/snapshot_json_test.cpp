/*
 * Checks serialize_snapshot against golden JSON files for three snapshots: a hidden countdown, the
 * expanded timers tool, and the stats tool with a moment, media and privacy. It also checks that
 * invalid UTF-8 and control characters from outside strings still produce JSON that parses.
 */
#include "orvane/core/snapshot_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "orvane/core/json_read.hpp"

namespace orvane::core {
namespace {

std::string data_file(const std::string& name) {
  // Binary mode keeps the golden bytes exact for the comparison.
  std::ifstream in(std::string(ORVANE_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Snapshot countdown_hidden() {
  Snapshot s;
  s.surface = surface::Hidden{};
  s.timer = SnapshotTimer{1750000060000, std::nullopt, 60000, std::nullopt, 0};
  s.live = Live{true, false};
  s.volume = 50;
  return s;
}

Snapshot timers_tool() {
  Snapshot s;
  s.surface = surface::Expanded{Tool::timers};
  s.timer = SnapshotTimer{std::nullopt, 312000, 1500000, PomodoroPhase::short_break, 2};
  s.stopwatch = SnapshotStopwatch{1750000000000, 65000, {1000, 61000}};
  return s;
}

Snapshot stats_with_moment() {
  Snapshot s;
  s.surface = surface::Expanded{Tool::stats};
  s.moment = SnapshotMoment{MomentKind::hook, Priority::high, "Build \"main\" done",
                            "C:\\src\\orvane", HookStyle{HookIcon::check, HookColor::ok}};
  NowPlaying media;
  // The title holds multi-byte UTF-8 and a tab; the tab must be escaped while the UTF-8 passes
  // through.
  media.title = "Caf\xC3\xA9 \xE2\x98\x95\tLive";
  media.playing = true;
  media.art = 7;
  media.can_toggle = true;
  media.can_prev = true;
  // The last value is the largest uint64, which checks that big integers are written without loss.
  media.timeline = Timeline{1000, 200000, 18446744073709551615ull};
  s.media = media;
  // Byte counts above 2^32, 8 and 16 GiB, check that memory figures are not truncated.
  s.stats = SnapshotStats{std::nullopt, 8589934592, 17179869184, std::nullopt, 0, 1048576};
  s.privacy = SnapshotPrivacy{true, true, {"Zoom", "Zoom"}};
  s.volume = 100;
  return s;
}

TEST(SnapshotJson, MatchesGoldenBytes) {
  EXPECT_EQ(serialize_snapshot(countdown_hidden()), data_file("snapshot-countdown-hidden.json"));
  EXPECT_EQ(serialize_snapshot(timers_tool()), data_file("snapshot-timers.json"));
  EXPECT_EQ(serialize_snapshot(stats_with_moment()), data_file("snapshot-stats-moment.json"));
}

// Strings from outside may hold anything; what is written must still parse, with bad bytes as
// U+FFFD.
TEST(SnapshotJson, HostileTextStillParses) {
  Snapshot s = stats_with_moment();
  // Five bytes: NUL, a quote, a backslash, 0x1F and a lone lead byte 0xC3; only the lone byte
  // turns into a replacement character.
  s.moment->text = std::string("\x00\"\\\x1f\xC3", 5);
  s.privacy->apps = {"\xED\xA0\x80", "\xF0\x9F"};
  auto parsed = json::parse_json(serialize_snapshot(s));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ((*parsed)["moment"]["text"], std::string("\x00\"\\\x1f\xEF\xBF\xBD", 7));
  // This three-byte invalid sequence comes back as three replacement characters, one for each
  // byte.
  EXPECT_EQ((*parsed)["privacy"]["apps"][0], "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // This truncated two-byte sequence comes back as a single replacement character.
  EXPECT_EQ((*parsed)["privacy"]["apps"][1], "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvane::core
