#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "orvane/app/files.hpp"
#include "orvane/app/settings_file.hpp"
#include "orvane/app/state_file.hpp"
#include "orvane/core/settings_json.hpp"
#include "orvane/core/timer_json.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("orvane-files-" + std::to_string(rd())) / "app.orvane";
    fs::remove_all(dir.parent_path());
  }
  void TearDown() override { fs::remove_all(dir.parent_path()); }

  void put(const std::string& name, const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  std::string get(const std::string& name) {
    auto f = read_file_text(dir / name);
    return f.kind == FileText::Kind::ok ? f.text : "<not readable>";
  }

  fs::path dir;
};

TEST_F(Folder, AtomicWriteCreatesTheFolderAndReplacesTheTarget) {
  EXPECT_EQ(temp_path_for(dir / "settings.json").filename(), "settings.json.tmp");
  EXPECT_EQ(temp_path_for(dir / "state.json").filename(), "state.json.tmp");
  ASSERT_TRUE(write_file_atomic(dir / "state.json", "{\"a\":1}").ok());
  ASSERT_TRUE(write_file_atomic(dir / "state.json", "{}").ok());  // over an existing file
  EXPECT_EQ(get("state.json"), "{}");
  EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));

  fs::create_directories(dir / "blocked.json");  // a folder in the target's place
  EXPECT_FALSE(write_file_atomic(dir / "blocked.json", "{}").ok());
}

TEST_F(Folder, ReadTellsMissingFromUnreadable) {
  EXPECT_EQ(read_file_text(dir / "none.json").kind, FileText::Kind::missing);
  fs::create_directories(dir / "folder.json");
  EXPECT_EQ(read_file_text(dir / "folder.json").kind, FileText::Kind::unreadable);
  put("ok.json", "x");
  EXPECT_EQ(read_file_text(dir / "ok.json").kind, FileText::Kind::ok);
}

TEST_F(Folder, SettingsLoadAndStore) {
  EXPECT_EQ(load_settings(std::nullopt), core::Settings{});
  EXPECT_EQ(load_settings(dir), core::Settings{});  // no folder, no file
  fs::create_directories(dir / "settings.json");    // unreadable counts as missing
  EXPECT_EQ(load_settings(dir), core::Settings{});
  fs::remove_all(dir);

  core::Settings s;
  s.volume = 7;
  s.monitor = "\\\\.\\DISPLAY1";
  ASSERT_TRUE(store_settings_file(dir, s).ok());
  EXPECT_EQ(get("settings.json"), core::settings_pretty_json(s));
  EXPECT_EQ(load_settings(dir), s);
  EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));

  put("settings.json", "{\"volume\": 80, \"theme\": \"dark\"}");
  core::Settings eighty;
  eighty.volume = 80;
  EXPECT_EQ(load_settings(dir), eighty);
}

const core::Timer kPaused{core::Paused{60000}, 600000, std::nullopt};
const std::string kPausedJson =
    R"({"run":{"Paused":{"left_ms":60000}},"total_ms":600000,"pomodoro":null})";

TEST_F(Folder, StoredTimerKeepsOtherKeysInOrder) {
  EXPECT_EQ(read_stored_timer(dir), std::nullopt);
  store_timer(dir, kPaused);  // no file yet: created with the timer alone
  EXPECT_EQ(get("state.json"), "{\"timer\":" + kPausedJson + "}");

  // The other keys keep their text to the byte: escapes, number forms, digits beyond 64 bits.
  const std::string others =
      R"("z":{"b":[1, 2.50, 1e3],"a":"\u00e9"},"big":-18446744073709551617,"last_hello":"2026-12-15")";
  put("state.json", "{ " + others + " }");
  store_timer(dir, kPaused);
  EXPECT_EQ(get("state.json"), "{" + others + ",\"timer\":" + kPausedJson + "}");
  EXPECT_EQ(read_stored_timer(dir), kPaused);

  store_timer(dir, std::nullopt);  // the timer keeps its place
  EXPECT_EQ(get("state.json"), "{" + others + ",\"timer\":null}");
}

TEST_F(Folder, StoredTimerReplacesWhatIsNoObject) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"null", "{\"timer\":null}"},
      {"[1,2]", "{\"timer\":null}"},
      {R"({"timer":1,"z":{"b":1,"a":2},"last_hello":"x"})",
       R"({"timer":null,"z":{"b":1,"a":2},"last_hello":"x"})"},
      // A repeated "timer" would shadow the one we write: one place, the first.
      {R"({"timer":1,"a":0,"timer":2})", R"({"timer":null,"a":0})"},
  };
  for (const auto& c : cases) {
    put("state.json", c.before);
    store_timer(dir, std::nullopt);
    EXPECT_EQ(get("state.json"), c.after) << c.before;
  }
}

// Nesting beyond the limit counts as unreadable before anything is built: neither the
// start-up read nor the next store (which once copied the deep value) may overflow the stack.
TEST_F(Folder, DeeplyNestedStateCountsAsUnreadable) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& text :
       {deep, "{\"x\":" + deep + ",\"timer\":" + kPausedJson + "}",
        "{\"timer\":" + kPausedJson + ",\"x\":" + deep.substr(80000, 40000) + "}"}) {
    put("state.json", text);
    EXPECT_EQ(read_stored_timer(dir), std::nullopt);
    store_timer(dir, kPaused);
    EXPECT_EQ(get("state.json"), "{\"timer\":" + kPausedJson + "}");
  }
  put("settings.json", "{\"volume\": 80, \"x\": " + deep + "}");
  EXPECT_EQ(load_settings(dir), core::Settings{});
}

TEST_F(Folder, StoredTimerIsRewrittenOnlyWhenItsContentChanged) {
  // Same content in another layout: nothing is written, the layout stays.
  const std::string pretty = "{\n  \"timer\": " + kPausedJson + ",\n  \"last_hello\": \"x\"\n}";
  put("state.json", pretty);
  store_timer(dir, kPaused);
  EXPECT_EQ(get("state.json"), pretty);

  // The start-up read accepts the other forms and never writes; the next store normalises.
  const std::string other = R"({"timer":[{"Paused":[60000]},600000]})";
  put("state.json", other);
  EXPECT_EQ(read_stored_timer(dir), kPaused);
  EXPECT_EQ(get("state.json"), other);
  store_timer(dir, kPaused);
  EXPECT_EQ(get("state.json"), "{\"timer\":" + kPausedJson + "}");
}

TEST_F(Folder, UnreadableStateCountsAsEmpty) {
  for (const std::string bad : {"{\"timer\":", "\xEF\xBB\xBF{}", "{\"a\":\"\xFF\"}", "[1]", "7"}) {
    put("state.json", bad);
    EXPECT_EQ(read_stored_timer(dir), std::nullopt) << bad;
    EXPECT_EQ(get("state.json"), bad);
    store_timer(dir, kPaused);
    EXPECT_EQ(get("state.json"), "{\"timer\":" + kPausedJson + "}") << bad;
  }
  put("state.json", R"({"timer":{"run":"Paused","total_ms":1},"last_hello":"x"})");
  EXPECT_EQ(read_stored_timer(dir), std::nullopt);
  store_timer(dir, std::nullopt);  // the unreadable entry is replaced only now
  EXPECT_EQ(get("state.json"), R"({"timer":null,"last_hello":"x"})");
}

// view_ready and the core change different keys of one file; under the lock neither loses
// the other's.
TEST_F(Folder, TwoWritersRacingKeepBothKeys) {
  constexpr int kRounds = 200;
  std::thread greeter([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto lock = lock_state_file();
      auto members = read_state_members(dir);
      json::set_member(members, "last_hello", "\"day " + std::to_string(i) + "\"");
      ASSERT_TRUE(write_state_members(dir, members).ok());
    }
  });
  std::thread timer([&] {
    for (int i = 0; i < kRounds; ++i) {
      store_timer(dir, core::Timer{core::Paused{static_cast<std::uint64_t>(i)}, 1, std::nullopt});
    }
  });
  greeter.join();
  timer.join();
  auto lock = lock_state_file();
  auto members = read_state_members(dir);
  ASSERT_NE(json::find_member(members, "last_hello"), nullptr);
  EXPECT_EQ(json::find_member(members, "last_hello")->value_text,
            "\"day " + std::to_string(kRounds - 1) + "\"");
  EXPECT_EQ(timer_in_state(members), (core::Timer{core::Paused{kRounds - 1}, 1, std::nullopt}));
}

}  // namespace
}  // namespace orvane::app
