/*
 * Tests MediaPasses against FakePlatform, a scripted platform that logs every call it receives.
 * Rig queues MediaSignal values on an inbound channel and hands the first one, together with the
 * receiver, to MediaPasses::pass, which may drain more queued signals. Rig then collects the
 * MediaRecord values the pass sent and the contents of the ArtworkSlot. The platform log shows
 * which calls a pass made and in what order, so each test can check how commands, session changes,
 * picture reads and record reads are batched.
 */
#include "common/media_passes.hpp"

#include <gtest/gtest.h>

namespace orvane::win {
namespace {

using S = MediaSignal;

// A scripted platform: sessions are numbers (0: none); every call is logged.
class FakePlatform : public MediaPlatform {
 public:
  bool has_session() const override { return session != 0; }
  void command(MediaSignal c) override {
    // The session number is logged as it was at the time of the call, so tests can see which
    // session a command reached.
    log.push_back("command " + std::to_string(int(c)) + " on " + std::to_string(session));
  }
  std::optional<std::string> change_session() override {
    log.push_back("change");
    // The session is cleared before the failure check, so a failed registration leaves no session
    // behind.
    session = 0;
    if (register_fails) return "0x80004005 Unspecified error";
    session = next_session;
    return std::nullopt;
  }
  std::optional<Picture> read_picture() override {
    log.push_back("picture");
    return picture;
  }
  std::optional<NowPlaying> read_record() override {
    log.push_back("record");
    if (!record_ok) return std::nullopt;
    NowPlaying r;
    r.title = "track of " + std::to_string(session);
    return r;
  }

  int session = 0;
  int next_session = 1;
  bool register_fails = false;
  bool record_ok = true;
  std::optional<Picture> picture = Picture{"image/jpeg", {1, 2, 3}};
  std::vector<std::string> log;
};

struct Rig {
  FakePlatform platform;
  ArtworkSlot slot;
  // Members are built in declaration order, so platform, slot and both channels exist before
  // passes is constructed from them.
  Channel<MediaSignal> inbound = make_channel<MediaSignal>();
  Channel<MediaRecord> records = make_channel<MediaRecord>();
  MediaPasses passes{platform, records.sender, slot};

  // Queues the signals and runs the one pass they make.
  std::optional<std::string> pass(std::vector<S> signals) {
    for (S s : signals) inbound.sender.send(s);
    // Every call in these tests passes at least one signal, so first always holds a value.
    auto first = inbound.receiver.try_recv();
    return passes.pass(*first, inbound.receiver);
  }
  // Drains without blocking, removing the records sent by earlier passes from the queue.
  std::vector<MediaRecord> sent() {
    std::vector<MediaRecord> out;
    while (auto r = records.receiver.try_recv()) out.push_back(std::move(*r));
    return out;
  }
};

TEST(MediaPasses, StartWithAPlayerAndWithNone) {
  Rig rig;
  rig.pass({S::session_changed});
  auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0]);
  EXPECT_EQ(sent[0]->title, "track of 1");
  // art 1 matches the generation of the artwork stored in the slot.
  EXPECT_EQ(sent[0]->art, 1u);
  EXPECT_EQ(rig.slot.get(), (Artwork{"image/jpeg", {1, 2, 3}, 1}));

  Rig empty;
  empty.platform.next_session = 0;
  empty.pass({S::session_changed});
  // With next_session 0 the pass sends a single empty record, and the log shows only the change,
  // with no picture or record read.
  EXPECT_EQ(empty.sent(), std::vector<MediaRecord>{std::nullopt});
  EXPECT_EQ(empty.slot.get(), std::nullopt);
  EXPECT_EQ(empty.platform.log, std::vector<std::string>{"change"});
}

TEST(MediaPasses, CommandsGoToTheSessionCurrentWhenThePassBegan) {
  Rig rig;
  rig.pass({S::session_changed});
  rig.sent();
  rig.platform.log.clear();
  rig.platform.next_session = 2;
  // Both commands are logged on session 1 even though session_changed sits between them. The
  // change, the picture read and the record read then run once, after the commands.
  rig.pass({S::toggle, S::session_changed, S::next});
  EXPECT_EQ(rig.platform.log, (std::vector<std::string>{"command 0 on 1", "command 1 on 1",
                                                        "change", "picture", "record"}));
  EXPECT_EQ(rig.sent().back()->title, "track of 2");

  Rig none;  // no session: a command calls nothing and says "no session" again
  // The prefilled artwork shows that a pass without a session also empties the slot.
  none.slot.store(Artwork{"image/png", {9}, 7});
  none.pass({S::toggle});
  EXPECT_TRUE(none.platform.log.empty());
  EXPECT_EQ(none.sent(), std::vector<MediaRecord>{std::nullopt});
  EXPECT_EQ(none.slot.get(), std::nullopt);
}

TEST(MediaPasses, ChangesOfOneKindCostOneRead) {
  Rig rig;
  rig.pass({S::session_changed});
  rig.sent();
  rig.platform.log.clear();
  // Three signals of the changed kinds cost one picture read and one record read.
  rig.pass({S::properties_changed, S::properties_changed, S::playback_changed});
  EXPECT_EQ(rig.platform.log, (std::vector<std::string>{"picture", "record"}));
  EXPECT_EQ(rig.sent().size(), 1u);
  EXPECT_EQ(rig.slot.generation(), 1u);  // the same bytes keep their generation

  rig.platform.log.clear();
  // playback_changed alone reads only the record and never the picture.
  rig.pass({S::playback_changed});
  EXPECT_EQ(rig.platform.log, std::vector<std::string>{"record"});
  EXPECT_EQ(rig.sent().size(), 1u);

  rig.platform.record_ok = false;  // a record that cannot be read sends nothing
  rig.pass({S::playback_changed});
  EXPECT_TRUE(rig.sent().empty());
}

TEST(MediaPasses, PictureLimitsAndContentType) {
  struct Case {
    const char* what;
    std::optional<Picture> picture;
    std::optional<Artwork> want;
  } cases[] = {
      {"no thumbnail", std::nullopt, std::nullopt},
      {"empty", Picture{"image/png", {}}, std::nullopt},
      {"one byte over", Picture{"image/png", std::vector<std::uint8_t>(max_art_bytes + 1)},
       std::nullopt},
      {"exactly the limit", Picture{"image/png", std::vector<std::uint8_t>(max_art_bytes)},
       Artwork{"image/png", std::vector<std::uint8_t>(max_art_bytes), 1}},
      {"no type", Picture{"", {5}}, Artwork{"image/png", {5}, 1}},
      {"header injection", Picture{"image/png\r\nX-A: b", {5}}, Artwork{"image/png", {5}, 1}},
      {"plain type", Picture{"image/webp", {5}}, Artwork{"image/webp", {5}, 1}},
  };
  // Exactly max_art_bytes is accepted and one byte more is dropped. An empty picture is dropped
  // too, and an empty or header-carrying type comes out as image/png.
  for (const Case& c : cases) {
    Rig rig;
    rig.platform.picture = c.picture;
    rig.pass({S::session_changed});
    EXPECT_EQ(rig.slot.get(), c.want) << c.what;
    auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 1u) << c.what;
    // The record's art field is set exactly when the slot holds artwork.
    EXPECT_EQ(sent[0]->art.has_value(), c.want.has_value()) << c.what;
  }
}

TEST(MediaPasses, ASessionThatCannotBeWatchedLeavesNothingStale) {
  Rig rig;
  rig.pass({S::session_changed});
  rig.sent();
  rig.platform.register_fails = true;
  // pass returns the platform's error text, sends an empty record and clears the slot, so nothing
  // from session 1 survives.
  EXPECT_EQ(rig.pass({S::session_changed}), "0x80004005 Unspecified error");
  EXPECT_EQ(rig.sent(), std::vector<MediaRecord>{std::nullopt});
  EXPECT_EQ(rig.slot.get(), std::nullopt);
}

}  // namespace
}  // namespace orvane::win
