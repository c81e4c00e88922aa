/*
 * Tests the platform-free helpers, mostly as tables of cases run through one function each, with
 * the case text streamed into the failure message. The areas covered are text conversion, monitor
 * choice, the fullscreen decision, power and media readings, download name filtering and
 * change-record walking, plus small text formatters. FullscreenReporter, ArtworkKeeper and the
 * privacy pass keep state across calls, so their tests check results in call order. put_record
 * builds change-record buffers in memory, so the walker can be tested without a watched folder.
 */
#include "common/rules.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "orvane/win/foreground.hpp"
#include "orvane/win/registry.hpp"
#include "orvane/win/text.hpp"

namespace orvane::win {
namespace {

TEST(Utf16, DecodesPairsAndReplacesUnpairedUnits) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"DISPLAY1", "DISPLAY1"},
      {u"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
      {{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
      {{u'a', 0xD800, u'b'},
       "a\xef\xbf\xbd"
       "b"},
      {{u'a', 0xDC00}, "a\xef\xbf\xbd"},
      {{0xD800}, "\xef\xbf\xbd"},
      {{0xDC00, 0xD800}, "\xef\xbf\xbd\xef\xbf\xbd"},
      {{0xD800, 0xD800, 0xDC00}, "\xef\xbf\xbd\xf0\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    // is_valid_utf16 must be true exactly when the output has no U+FFFD, so every repaired unit
    // counts as invalid input. For example, in {0xD800, 0xD800, 0xDC00} the first high surrogate
    // is unpaired and the second pairs into U+10000.
    EXPECT_EQ(utf16_to_utf8(c.in), c.out) << c.out;
    EXPECT_EQ(is_valid_utf16(c.in), c.out.find("\xef\xbf\xbd") == std::string::npos) << c.out;
  }
}

TEST(Utf8, RepairedOnTheWayToUtf16) {
  // The lone lead byte before 'b' becomes one U+FFFD, and 'b' is still decoded. The four-byte
  // sequence after it becomes a surrogate pair.
  EXPECT_EQ(utf8_to_utf16("a\xc3"
                          "b\xf0\x9f\x98\x80"),
            (std::u16string{u'a', 0xFFFD, u'b', 0xD83D, 0xDE00}));
}

TEST(Monitors, PrimaryFirstAndChoiceByExactName) {
  std::vector<MonitorInfo> list = {
      {"B", -1920, 0, 0, 1080, 1.0, false},
      {"A", 0, 0, 2560, 1440, 1.5, true},
      {"C", 2560, 0, 4480, 1080, 1.0, false},
  };
  // Input order B, A, C comes out as A, B, C: the primary entry A moves ahead of the others.
  sort_primary_first(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name + list[1].name + list[2].name, "ABC");

  MonitorRect a{0, 0, 2560, 1440, 1.5};
  MonitorRect b{-1920, 0, 0, 1080, 1.0};
  struct Case {
    std::optional<std::string> name;
    MonitorRect want;
  } cases[] = {
      {std::nullopt, a}, {"", a}, {"B", b}, {"b", a}, {"unplugged", a},
  };
  // Names match exactly and by case, so "b" does not select B. A missing, empty or unknown name
  // falls back to the primary entry a.
  for (const Case& c : cases) EXPECT_EQ(choose_monitor(list, c.name), c.want) << *c.name;
  // An empty list gives nullopt even when a name is given.
  EXPECT_EQ(choose_monitor({}, "A"), std::nullopt);
}

TEST(Fullscreen, CoverDecision) {
  const Box screen{0, 0, 1920, 1080};
  ForegroundFacts game;
  game.has_window = true;
  game.monitor_name = "P";
  game.monitor_primary = true;
  game.monitor = screen;
  game.window = screen;
  game.class_name = "GameWindow";
  // The glorn cases use connected to tell a named, plugged-in monitor from a name that is no
  // longer there.
  const std::vector<std::string> connected = {"P", "S"};

  struct Case {
    const char* what;
    // Each case copies game, a window exactly covering the primary monitor, and changes one fact.
    void (*change)(ForegroundFacts&);
    std::optional<std::string> glorn;
    bool want;
  } cases[] = {
      {"exact cover", [](ForegroundFacts&) {}, std::nullopt, true},
      {"larger than the monitor",
       [](ForegroundFacts& f) {
         // A window that overhangs every edge still counts as covering.
         f.window = Box{-8, -8, 1928, 1088};
       },
       std::nullopt, true},
      {"a pixel short at the bottom", [](ForegroundFacts& f) { f.window->bottom = 1079; },
       std::nullopt, false},
      {"a pixel short at the left", [](ForegroundFacts& f) { f.window->left = 1; }, std::nullopt,
       false},
      {"maximised", [](ForegroundFacts& f) { f.zoomed = true; }, std::nullopt, false},
      {"desktop", [](ForegroundFacts& f) { f.class_name = "Progman"; }, std::nullopt, false},
      {"desktop worker", [](ForegroundFacts& f) { f.class_name = "WorkerW"; }, std::nullopt, false},
      {"the system's desktop window", [](ForegroundFacts& f) { f.class_name = "#32769"; },
       std::nullopt, false},
      {"the shell's window, whatever its class", [](ForegroundFacts& f) { f.desktop = true; },
       std::nullopt, false},
      {"class compared by case", [](ForegroundFacts& f) { f.class_name = "progman"; }, std::nullopt,
       true},
      {"no foreground window", [](ForegroundFacts& f) { f.has_window = false; }, std::nullopt,
       false},
      {"monitor unreadable", [](ForegroundFacts& f) { f.monitor_name.reset(); }, std::nullopt,
       false},
      {"window rectangle unreadable", [](ForegroundFacts& f) { f.window.reset(); }, std::nullopt,
       false},
      {"glorn on the other monitor", [](ForegroundFacts&) {}, "S", false},
      {"glorn named, same monitor", [](ForegroundFacts&) {}, "P", true},
      {"glorn named but unplugged: primary", [](ForegroundFacts&) {}, "gone", true},
      {"secondary monitor, glorn on primary",
       [](ForegroundFacts& f) {
         f.monitor_name = "S";
         f.monitor_primary = false;
       },
       std::nullopt, false},
      {"secondary monitor chosen",
       [](ForegroundFacts& f) {
         f.monitor_name = "S";
         f.monitor_primary = false;
       },
       "S", true},
  };
  // The class-name cases show that only the exact spelling "Progman" is treated as the desktop:
  // "progman" still counts as covering. An unplugged glorn name falls back to the primary monitor,
  // and a window on the secondary monitor covers only when glorn names it.
  for (const Case& c : cases) {
    ForegroundFacts f = game;
    c.change(f);
    EXPECT_EQ(covers_glorn_monitor(f, c.glorn, connected), c.want) << c.what;
  }
}

TEST(Fullscreen, ReporterSendsTheFirstResultAndThenChangesOnly) {
  FullscreenReporter reporter;
  reporter.run([] { return true; });  // before installation: neither sent nor remembered
  auto channel = make_channel<bool>();
  EXPECT_TRUE(reporter.install(channel.sender));
  // A second install is refused.
  EXPECT_FALSE(reporter.install(channel.sender));
  // The true run before install was not remembered, so the first true after install is sent.
  // Repeats are dropped and only changes follow, giving true, false, true.
  for (bool result : {true, true, false, false, true}) reporter.run([=] { return result; });
  std::vector<bool> sent;
  while (auto v = channel.receiver.try_recv()) sent.push_back(*v);
  EXPECT_EQ(sent, (std::vector<bool>{true, false, true}));
}

TEST(Power, ReadingFromStatusFields) {
  struct Case {
    std::uint8_t ac, flag, percent;
    core::PowerStatus want;
  } cases[] = {
      {1, 128, 255, {true, false, 255}},  // desktop without battery
      {0, 1, 80, {false, true, 80}},     {1, 8, 100, {true, true, 100}},
      {255, 2, 30, {false, true, 30}},  // unknown line status is not mains
      {1, 1, 255, {true, false, 255}},  // battery named, charge unknown
      {0, 255, 50, {false, false, 50}},  {1, 0, 101, {true, false, 101}},
  };
  for (const Case& c : cases) {
    // Only ac 1 means mains, and 255 does not. The percent passes through unchanged even when out
    // of range (101, 255), while the {1, 1, 255} case shows that an unknown charge also clears the
    // battery flag.
    EXPECT_EQ(power_reading(c.ac, c.flag, c.percent), c.want)
        << int(c.ac) << " " << int(c.flag) << " " << int(c.percent);
  }
}

TEST(Downloads, NameFilter) {
  struct Case {
    const char* name;
    bool counts;
  } cases[] = {
      {"report.pdf", true},
      {"report.pdf.crdownload", false},
      {"Setup.TMP", false},
      {"a.Part", false},
      {"clip.download", false},
      {"x.partial", false},
      {"y.opdownload", false},
      {"archive.tar.gz", true},
      {"tmp", true},
      {"~$Report.docx", false},
      {"Desktop.ini", false},
      {"desktop.ini.txt", true},
      {"notes.tmp.txt", true},
      {"trailing.", true},
      {"\xc3\x89T\xc3\x89.TMP", false},
  };
  // Suffixes are matched regardless of case and only as the last extension, so "notes.tmp.txt"
  // counts. "~$" names and desktop.ini are excluded, while names with no dot, or with a trailing
  // dot, count.
  for (const Case& c : cases) EXPECT_EQ(download_name_counts(c.name), c.counts) << c.name;
}

// Appends one FILE_NOTIFY_INFORMATION record, padded to 4 bytes as the system does.
void put_record(std::vector<unsigned char>& buf, std::uint32_t action, std::u16string name,
                bool last) {
  // Each record is 12 header bytes plus two bytes per UTF-16 unit, rounded up to 4. For example,
  // "report.pdf" gives 12 + 20 = 32, and "report.pdf.crdownload" gives 54, padded to 56.
  std::size_t size = (12 + name.size() * 2 + 3) / 4 * 4;
  // The first field is the offset to the next record, and a zero offset ends the walk, so only the
  // last record gets 0.
  std::uint32_t fields[3] = {last ? 0u : std::uint32_t(size), action,
                             std::uint32_t(name.size() * 2)};
  std::size_t at = buf.size();
  buf.resize(at + size);
  std::memcpy(buf.data() + at, fields, 12);
  std::memcpy(buf.data() + at + 12, name.data(), name.size() * 2);
}

TEST(Downloads, ChangeRecordWalk) {
  std::vector<unsigned char> buf;
  put_record(buf, 4, u"report.pdf.crdownload", false);
  put_record(buf, 5, u"report.pdf", false);
  // The lone 0xD800 in this name must come back as U+FFFD.
  put_record(buf, 1, {u'a', 0xD800, u'.', u'b', u'i', u'n'}, true);
  buf.resize(buf.size() + 64);  // stale bytes after the last record are never read
  EXPECT_EQ(walk_change_records(buf.data(), buf.size()),
            (std::vector<DirChange>{
                {4, "report.pdf.crdownload"}, {5, "report.pdf"}, {1, "a\xef\xbf\xbd.bin"}}));

  std::vector<unsigned char> cut;
  put_record(cut, 1, u"first", false);
  put_record(cut, 1, u"second-name", true);
  // "first" takes 24 bytes and "second-name" would take 36, so 60 bytes become 52. The second
  // record's 22 name bytes at offset 12 then need 34 of the 28 bytes left, so the walk keeps only
  // the first record.
  cut.resize(cut.size() - 8);  // the second name runs past the end
  EXPECT_EQ(walk_change_records(cut.data(), cut.size()), (std::vector<DirChange>{{1, "first"}}));
}

TEST(Media, TimelineFromPlatformValues) {
  constexpr std::int64_t epoch = 116444736000000000;
  auto now = []() -> std::optional<std::uint64_t> { return 42; };
  auto broken_clock = []() -> std::optional<std::uint64_t> { return std::nullopt; };
  struct Case {
    std::int64_t end, position, updated;
    std::optional<std::uint64_t> (*clock)();
    std::optional<core::Timeline> want;
  } cases[] = {
      {0, 5, epoch + 1, now, std::nullopt},  // live stream
      {-1, 5, epoch + 1, now, std::nullopt},
      {2'000'000'000, 50'009'999, epoch + 10'000'000, now, core::Timeline{5000, 200000, 1000}},
      {2'000'000'000, -7, epoch + 10'000, now, core::Timeline{0, 200000, 1}},
      {10'000, 30'000, epoch + 10'000, now, core::Timeline{3, 1, 1}},  // past the end: kept
      {10'000, 0, epoch, now, core::Timeline{0, 1, 42}},
      {10'000, 0, 0, broken_clock, std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases show the arithmetic: end and position divide by 10000 (2'000'000'000 gives 200000,
    // 50'009'999 gives 5000), and a negative position becomes 0. updated minus epoch also divides
    // by 10000 (10'000'000 gives 1000). An end of 0 or less gives nullopt. When updated is not
    // past epoch the clock's value (42) is used instead, and a failing clock gives nullopt.
    EXPECT_EQ(timeline_from(c.end, c.position, c.updated, c.clock), c.want) << c.end;
  }
}

TEST(Media, ArtworkKeepsGenerationForTheSameBytes) {
  ArtworkSlot slot;
  ArtworkKeeper keeper;
  keeper.offer(slot, "image/jpeg", {1, 2, 3});
  EXPECT_EQ(slot.generation(), 1u);
  keeper.offer(slot, "image/jpeg", {1, 2, 3});
  // The same type and bytes are offered again, so the generation does not move.
  EXPECT_EQ(slot.generation(), 1u);
  keeper.offer(slot, "image/png", {4});
  EXPECT_EQ(slot.get(), (Artwork{"image/png", {4}, 2}));
  keeper.forget(slot);
  EXPECT_EQ(slot.get(), std::nullopt);
  keeper.offer(slot, "image/png", {4});  // back after the slot was emptied
  // forget also clears what the keeper remembers, so the same bytes offered after it start
  // generation 3.
  EXPECT_EQ(slot.generation(), 3u);
}

TEST(Media, ContentTypeOnlyAsPlainTypeSlashSubtype) {
  struct Case {
    const char* offered;
    const char* want;
  } cases[] = {
      {"image/jpeg", "image/jpeg"},
      {"image/svg+xml", "image/svg+xml"},
      {"", "image/png"},
      {"image", "image/png"},
      {"image/", "image/png"},
      {"/png", "image/png"},
      {"image/png\r\nSet-Cookie: a=b", "image/png"},
      {"image/png; charset=x", "image/png"},
      {"image/png/extra", "image/png"},
      {"im age/png", "image/png"},
      {"image/p\xc3\xa9g", "image/png"},
  };
  // Only a bare token/token pair is kept, and '+' is allowed. Empty halves, parameters, a second
  // slash, spaces, line breaks and non-ASCII bytes all give image/png.
  for (const Case& c : cases) EXPECT_EQ(art_content_type(c.offered), c.want) << c.offered;
}

TEST(Media, PassPlan) {
  using S = MediaSignal;
  struct Case {
    std::vector<S> signals;
    bool has_session;
    MediaStep want;
    std::vector<S> commands;
  } cases[] = {
      {{S::session_changed}, false, MediaStep::session_change, {}},
      {{S::toggle, S::session_changed}, true, MediaStep::session_change, {S::toggle}},
      {{S::toggle}, false, MediaStep::no_session, {S::toggle}},
      {{S::properties_changed, S::properties_changed}, true, MediaStep::refresh_and_read, {}},
      {{S::properties_changed}, false, MediaStep::no_session, {}},
      {{S::playback_changed, S::next, S::prev}, true, MediaStep::read, {S::next, S::prev}},
  };
  for (const Case& c : cases) {
    MediaPassNotes notes;
    std::vector<S> commands;
    for (S s : c.signals) {
      if (auto command = note_media_signal(notes, s)) commands.push_back(*command);
    }
    // session_changed wins even without a session, and note_media_signal returns commands whatever
    // the session. properties_changed needs a session or the plan is no_session, while
    // playback_changed with a session only reads.
    EXPECT_EQ(plan_media_pass(notes, c.has_session), c.want);
    EXPECT_EQ(commands, c.commands);
  }
}

TEST(Privacy, PassRescansOnlyWhenAsked) {
  struct Case {
    bool first;
    std::vector<bool> waiting;
    bool rescans;
    std::size_t left;  // values still waiting for the next passes
  } cases[] = {
      {true, {false, true}, true, 2},     // a rescan request runs at once
      {false, {false, false}, false, 0},  // a run of state changes: one pass
      {false, {false, true, false}, true, 1},
      {false, {}, false, 0},
  };
  for (const Case& c : cases) {
    auto wake = make_channel<bool>();
    for (bool v : c.waiting) wake.sender.send(v);
    // A first pass rescans without touching the queue, which is why 2 values are left. Otherwise
    // the pass consumes queued false values and stops after the first true, leaving 1 value in the
    // third case.
    EXPECT_EQ(privacy_pass_rescans(c.first, wake.receiver), c.rescans);
    std::size_t left = 0;
    while (wake.receiver.try_recv()) ++left;
    EXPECT_EQ(left, c.left);
  }
}

TEST(Values, DateRunValueAndHex) {
  EXPECT_EQ(date_text(2026, 1, 1), "2026-01-01");
  // The year is zero-padded to four digits, so 987 becomes 0987.
  EXPECT_EQ(date_text(987, 12, 31), "0987-12-31");
  EXPECT_EQ(run_value_text("C:\\Program Files\\Orvane\\orvane.exe"),
            "\"C:\\Program Files\\Orvane\\orvane.exe\"");
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Each byte becomes two lowercase hex digits.
  EXPECT_EQ(hex_text(bytes, sizeof bytes), "000fa0ff");
}

}  // namespace
}  // namespace orvane::win
