// The status-line bridge on temporary folders.

#include "orvane/cli/claude_settings.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The system's words for the failures the tests provoke: on Windows the writer makes its file
// through Win32 and reports the system's own error, elsewhere the C library's.
#ifdef _WIN32
constexpr int kNotDirectory = 3;  // ERROR_PATH_NOT_FOUND
std::string system_text(int error) { return std::system_category().message(error); }
#else
constexpr int kNotDirectory = ENOTDIR;
std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}
#endif

#ifndef _WIN32
void make_fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
}
#endif

class ClaudeBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("orvane-claude-" + std::to_string(std::random_device{}()));
    files.settings = root / "profile" / ".claude" / "settings.json";
    files.bridge = root / "data" / "claude-bridge.json";
  }
  void TearDown() override { fs::remove_all(root); }

  std::string settings_text() const { return read_text(*files.settings); }
  fs::path backup() const { return claude_backup_path(*files.settings); }

  fs::path root;
  ClaudeFiles files;
};

constexpr const char* kBridgeOnly =
    "{\n"
    "  \"statusLine\": {\n"
    "    \"type\": \"command\",\n"
    "    \"command\": \"glorn claude-statusline\"\n"
    "  }\n"
    "}\n";

TEST_F(ClaudeBridge, ConnectWithoutSettingsCreatesThemAndDisconnectLeavesAnEmptyObject) {
  ASSERT_TRUE(claude_connect(files).ok());
  EXPECT_EQ(settings_text(), kBridgeOnly);
  EXPECT_EQ(read_text(*files.bridge), R"({"previous":null})");
  EXPECT_FALSE(fs::exists(backup()));

  ASSERT_TRUE(claude_disconnect(files).ok());
  EXPECT_EQ(settings_text(), "{}\n");
  EXPECT_FALSE(fs::exists(*files.bridge));
}

TEST_F(ClaudeBridge, RoundTripKeepsTheUsersObjectAndKeyOrder) {
  const std::string original =
      R"({"model":"opus","statusLine":{"type":"command","command":"~/line.sh","padding":0},)"
      R"("env":{"A":"1"},"list":[]})";
  write_text(*files.settings, original);

  ASSERT_TRUE(claude_connect(files).ok());
  json connected = json::parse(settings_text());
  std::vector<std::string> keys;
  for (auto& [k, v] : connected.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "statusLine", "env", "list"}));
  EXPECT_EQ(connected["statusLine"]["command"], "glorn claude-statusline");
  EXPECT_EQ(read_text(*files.bridge),
            R"({"previous":{"type":"command","command":"~/line.sh","padding":0}})");
  EXPECT_EQ(read_text(backup()), original);

  // A second connect changes nothing, not even the backup.
  auto again = claude_connect(files);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Claude Code is already connected to Orvane");
  EXPECT_EQ(read_text(backup()), original);
  EXPECT_NE(read_text(*files.bridge).find("~/line.sh"), std::string::npos);

  ASSERT_TRUE(claude_disconnect(files).ok());
  EXPECT_EQ(settings_text(), *render_claude_settings(json::parse(original)));
  EXPECT_FALSE(fs::exists(*files.bridge));
}

TEST_F(ClaudeBridge, DisconnectPlacesOrRemovesTheKey) {
  const std::string ours = R"({"type":"command","command":"glorn claude-statusline"})";
  struct Case {
    std::string settings, bridge;
    std::string after;  // compact
  };
  const Case cases[] = {
      // Nothing to restore: the last key takes the removed key's place.
      {R"({"statusLine":)" + ours + R"(,"model":"m","env":{}})", R"({"previous":null})",
       R"({"env":{},"model":"m"})"},
      {R"({"model":"m","env":{},"statusLine":)" + ours + "}", R"({"previous":null})",
       R"({"model":"m","env":{}})"},
      {R"({"a":1,"statusLine":)" + ours + "}", R"({"other":true})", R"({"a":1})"},
      // Something to restore goes where the key is, or last.
      {R"({"statusLine":)" + ours + R"(,"model":"m"})", R"({"previous":"mine"})",
       R"({"statusLine":"mine","model":"m"})"},
      {" \n\t\u3000", R"({"previous":{"command":"mine"}})", R"({"statusLine":{"command":"mine"}})"},
  };
  for (const auto& c : cases) {
    write_text(*files.settings, c.settings);
    write_text(*files.bridge, c.bridge);
    ASSERT_TRUE(claude_disconnect(files).ok()) << c.settings;
    EXPECT_EQ(json::parse(settings_text()).dump(), c.after) << c.settings;
    EXPECT_FALSE(fs::exists(*files.bridge));
  }
}

TEST_F(ClaudeBridge, ConnectAppendsAMissingKeyAndRemembersNull) {
  struct Case {
    std::string before;
    std::vector<std::string> keys_connected;
    std::string after;  // compact, after disconnect
  };
  const Case cases[] = {
      {R"({"model":"m","env":{}})", {"model", "env", "statusLine"}, R"({"model":"m","env":{}})"},
      {R"({"statusLine":null,"model":"m"})", {"statusLine", "model"}, R"({"model":"m"})"},
  };
  for (const auto& c : cases) {
    write_text(*files.settings, c.before);
    ASSERT_TRUE(claude_connect(files).ok()) << c.before;
    const json connected = json::parse(settings_text());
    std::vector<std::string> keys;
    for (auto& [k, v] : connected.items()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys_connected) << c.before;
    EXPECT_EQ(read_text(*files.bridge), R"({"previous":null})") << c.before;
    ASSERT_TRUE(claude_disconnect(files).ok()) << c.before;
    EXPECT_EQ(json::parse(settings_text()).dump(), c.after) << c.before;
  }
}

TEST_F(ClaudeBridge, BridgeFileThatIsNotAnObjectRemovesTheStatusLine) {
  write_text(*files.settings, R"({"statusLine":{"command":"glorn claude-statusline"},"a":1})");
  write_text(*files.bridge, "[]");
  ASSERT_TRUE(claude_disconnect(files).ok());
  EXPECT_EQ(json::parse(settings_text()).dump(), R"({"a":1})");
  EXPECT_FALSE(fs::exists(*files.bridge));
}

TEST_F(ClaudeBridge, RefusesWhatItCannotReadAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // what stands at the settings path
    std::string error;
  };
  const std::string not_object = "~/.claude/settings.json isn't a JSON object; left untouched";
  const Case cases[] = {
      {"array", [](const fs::path& p) { write_text(p, "[1]"); }, not_object},
      {"invalid json", [](const fs::path& p) { write_text(p, "{\"a\":"); }, not_object},
      // Nested beyond the limit beside the status line: read as no object, so connect never
      // renders it (its indent grew with the depth into hundreds of megabytes).
      {"deep",
       [](const fs::path& p) {
         write_text(p, "{\"statusLine\":null,\"x\":" + std::string(16000, '[') +
                           std::string(16000, ']') + "}");
       },
       not_object},
      {"not utf-8", [](const fs::path& p) { write_text(p, "{\"a\":\"\xff\"}"); },
       "~/.claude/settings.json isn't UTF-8 text; left untouched"},
      {"a NUL byte", [](const fs::path& p) { write_text(p, std::string("{}\0{\"a\":1}", 10)); },
       not_object},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); },
       "couldn't read ~/.claude/settings.json: not a regular file; left untouched"},
      // Settings are a few KiB: a file this large was never Claude Code's, and reading it whole
      // once cost seconds and a gigabyte.
      {"too large",
       [](const fs::path& p) {
         write_text(p, "{\"a\":\"" + std::string(std::size_t{1} << 20, 'x') + "\"}");
       },
       "couldn't read ~/.claude/settings.json: larger than 1 MiB; left untouched"},
#ifndef _WIN32
      // The settings window calls these on the UI thread: a FIFO must not hold it.
      {"a FIFO", [](const fs::path& p) { make_fifo(p); },
       "couldn't read ~/.claude/settings.json: not a regular file; left untouched"},
      {"a link to a FIFO",
       [](const fs::path& p) {
         make_fifo(p.parent_path() / "fifo");
         fs::create_symlink("fifo", p);
       },
       "couldn't read ~/.claude/settings.json: not a regular file; left untouched"},
#endif
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    c.make(*files.settings);
    const auto before = fs::is_regular_file(*files.settings) ? settings_text() : "";
    auto connected = claude_connect(files);
    ASSERT_FALSE(connected.ok()) << c.name;
    EXPECT_EQ(connected.error(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(*files.bridge)) << c.name;
    EXPECT_FALSE(fs::exists(backup())) << c.name;

    write_text(*files.bridge, R"({"previous":{"command":"mine"}})");
    auto disconnected = claude_disconnect(files);
    ASSERT_FALSE(disconnected.ok()) << c.name;
    EXPECT_EQ(disconnected.error(), c.error) << c.name;
    EXPECT_TRUE(fs::exists(*files.bridge)) << c.name;
    if (fs::is_regular_file(*files.settings)) {
      EXPECT_EQ(settings_text(), before) << c.name;
    }
  }
}

#ifndef _WIN32
// Links planted where the bridge writes its own files are replaced, never written through; a
// settings file linked into the user's dotfiles stays a link to a file that changes; and
// nothing of Claude Code's own beside it (its own temporary file) is touched.
TEST_F(ClaudeBridge, PlantedLinksAreNeverWrittenThrough) {
  const fs::path outside = root / "outside";
  write_text(outside / "victim", "precious");
  write_text(outside / "dotfiles" / "claude.json", R"({"model":"m"})");
  fs::permissions(outside / "dotfiles" / "claude.json", fs::perms(0600));
  fs::create_directories(files.settings->parent_path());
  fs::create_symlink(outside / "dotfiles" / "claude.json", *files.settings);
  fs::create_symlink(outside / "victim", backup());
  fs::create_directories(files.bridge->parent_path());
  fs::create_symlink(outside / "victim", *files.bridge);

  ASSERT_TRUE(claude_connect(files).ok());
  EXPECT_EQ(read_text(outside / "victim"), "precious");
  EXPECT_TRUE(fs::is_symlink(*files.settings));
  EXPECT_EQ(parse_claude_settings(read_text(outside / "dotfiles" / "claude.json"))->dump(),
            R"({"model":"m","statusLine":{"type":"command","command":"glorn claude-statusline"}})");
  EXPECT_EQ(fs::status(outside / "dotfiles" / "claude.json").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::symlink_status(backup()).type(), fs::file_type::regular);
  EXPECT_EQ(fs::status(backup()).permissions(), fs::perms(0600));
  EXPECT_EQ(read_text(backup()), R"({"model":"m"})");
  EXPECT_EQ(fs::symlink_status(*files.bridge).type(), fs::file_type::regular);

  ASSERT_TRUE(claude_disconnect(files).ok());
  EXPECT_EQ(read_text(outside / "dotfiles" / "claude.json"), "{\n  \"model\": \"m\"\n}\n");
  EXPECT_EQ(read_text(outside / "victim"), "precious");

  // Claude Code's own temporary file beside its settings is not one we could have left.
  fs::remove(*files.settings);
  write_text(*files.settings, "{}");
  write_text(files.settings->parent_path() / "settings.json.tmp", "Claude Code's own");
  ASSERT_TRUE(claude_connect(files).ok());
  EXPECT_EQ(read_text(files.settings->parent_path() / "settings.json.tmp"), "Claude Code's own");
}

// A settings file that links to a device is refused without a read (a link to /dev/zero was
// read until memory ran out). The node is the test's own, of the harmless null device.
TEST_F(ClaudeBridge, ALinkToADeviceIsRefused) {
  const fs::path node = root / "outside" / "null";
  fs::create_directories(node.parent_path());
  if (::geteuid() != 0 || ::mknod(node.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "a device node of the test's own needs root and mknod";
  }
  fs::create_directories(files.settings->parent_path());
  fs::create_symlink(node, *files.settings);
  auto connected = claude_connect(files);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(),
            "couldn't read ~/.claude/settings.json: not a regular file; left untouched");
  EXPECT_EQ(fs::symlink_status(node).type(), fs::file_type::character);
  EXPECT_FALSE(fs::exists(*files.bridge));
}
#endif

TEST_F(ClaudeBridge, AnswersTheSystemsErrorWhenAWriteFails) {
  write_text(*files.settings, R"({"model":"m"})");
  fs::create_directories(*files.bridge);  // a folder where the bridge file should be
  auto connected = claude_connect(files);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "cannot replace claude-bridge.json: not a regular file");
  EXPECT_EQ(settings_text(), R"({"model":"m"})");
  EXPECT_TRUE(fs::exists(backup()));  // taken before the failing step

  fs::remove_all(root);
  write_text(root / "profile" / ".claude", "a file where the folder should be");
  connected = claude_connect(files);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "cannot write settings.json: " + system_text(kNotDirectory));
  EXPECT_EQ(read_text(*files.bridge), R"({"previous":null})");  // the bridge file stays

  auto disconnected = claude_disconnect(ClaudeFiles{files.settings, root / "missing.json"});
  ASSERT_FALSE(disconnected.ok());
  EXPECT_EQ(disconnected.error(), "Claude Code isn't connected to Orvane");
}

// What the uninstaller does: the user's status line comes back while ours is still there, and
// nothing is touched once the user has put in another line of their own.
TEST_F(ClaudeBridge, UninstallRestoresOnlyWhileTheBridgesLineIsThere) {
  const std::string user_line = R"({"type":"command","command":"~/line.sh"})";
  const std::string original = R"({"model":"m","statusLine":)" + user_line + R"(,"env":{}})";
  struct Case {
    const char* name;
    std::function<void()> after_connect;
    bool restored;
  };
  const Case cases[] = {
      {"still connected", [] {}, true},
      {"the user replaced the line",
       [&] { write_text(*files.settings, R"({"statusLine":{"command":"theirs.sh"}})"); }, false},
      {"no bridge file", [&] { fs::remove(*files.bridge); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    write_text(*files.settings, original);
    ASSERT_TRUE(claude_connect(files).ok());
    c.after_connect();
    const std::string before = settings_text();
    const bool bridge_before = fs::exists(*files.bridge);
    const bool done = claude_disconnect_if_bridged(files).ok();
    EXPECT_EQ(done, c.restored);
    if (c.restored) {
      EXPECT_EQ(settings_text(), *render_claude_settings(json::parse(original)));
      EXPECT_FALSE(fs::exists(*files.bridge));
    } else {
      EXPECT_EQ(settings_text(), before);
      EXPECT_EQ(fs::exists(*files.bridge), bridge_before);
    }
  }
}

TEST_F(ClaudeBridge, UnknownFoldersAreNamed) {
  EXPECT_EQ(claude_connect(ClaudeFiles{std::nullopt, files.bridge}).error(),
            "can't find your user folder");
  EXPECT_EQ(claude_disconnect(ClaudeFiles{files.settings, std::nullopt}).error(),
            "can't find Orvane's data folder");
  write_text(*files.settings, "{}");
  EXPECT_EQ(claude_connect(ClaudeFiles{files.settings, std::nullopt}).error(),
            "can't find Orvane's data folder");
  EXPECT_TRUE(fs::exists(backup()));  // the backup of the step before stays
  EXPECT_EQ(settings_text(), "{}");
}

#ifndef _WIN32
TEST(ClaudeSettingsPath, AnEmptyUserProfileCountsAsUnset) {
  setenv("HOME", "/home/someone", 1);
  setenv("USERPROFILE", "", 1);
  EXPECT_EQ(claude_settings_path(), fs::path("/home/someone/.claude/settings.json"));
  setenv("USERPROFILE", "/profiles/me", 1);
  EXPECT_EQ(claude_settings_path(), fs::path("/profiles/me/.claude/settings.json"));
  unsetenv("USERPROFILE");
}
#endif

TEST(ClaudeSettingsText, ParsesAndRendersInTheirOwnForms) {
  EXPECT_EQ(parse_claude_settings("\u00a0 \r\n")->dump(), "{}");
  EXPECT_EQ(*render_claude_settings(json::parse(R"({"a":[],"b":{},"c":[1,{"d":null}]})")),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n"
            "    }\n  ]\n}\n");
  json broken = json::object();
  broken["bad"] = std::string("\xff");
  EXPECT_FALSE(render_claude_settings(broken).ok());
}

}  // namespace
}  // namespace orvane::cli
