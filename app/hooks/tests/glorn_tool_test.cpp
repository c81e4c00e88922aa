// The glorn tool end to end: the real executable against a running endpoint.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/app/hooks.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "feedface00112233";

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct ToolRun {
  int status = -1;
  std::string out, err;
  std::chrono::milliseconds took{};
};

class GlornTool : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("orvane-glorn-" + std::to_string(std::random_device{}()));
    data = root / "config" / "app.orvane";
    fs::create_directories(data);
    auto bound = HooksServer::bind("127.0.0.1", 0);
    ASSERT_TRUE(bound.ok()) << bound.error();
    server = std::move(*bound);
    ASSERT_TRUE(write_hooks_file(data / "hooks.json", server->port(), kToken).ok());
    thread =
        std::thread([this, sender = channel.sender] { server->serve(sender, kToken, enabled); });
  }
  void TearDown() override {
    server->stop();
    thread.join();
    fs::remove_all(root);
  }

  // Runs glorn with `args` (already quoted for the shell) and `input` on its standard input.
  ToolRun glorn(const std::string& args, const std::string& input = "",
                const std::string& stdin_from = "") {
    write_text(root / "in", input);
    // timeout: a tool that hangs fails its test instead of holding the whole run.
    const std::string command =
        "XDG_CONFIG_HOME=" + quote((root / "config").string()) + " timeout 20 " + quote(GLORN_EXE) +
        " " + args + " <" + quote(stdin_from.empty() ? (root / "in").string() : stdin_from) + " >" +
        quote((root / "out").string()) + " 2>" + quote((root / "err").string());
    const auto start = std::chrono::steady_clock::now();
    const int raw = std::system(command.c_str());
    ToolRun run;
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_text(root / "out");
    run.err = read_text(root / "err");
    EXPECT_EQ(run.err.find(kToken), std::string::npos) << "the token must never be printed";
    return run;
  }

  std::optional<core::CoreMsg> next_msg() {
    return channel.receiver.recv_for(std::chrono::milliseconds(500));
  }

  void set_previous(const std::string& command) {
    nlohmann::ordered_json bridge;
    bridge["previous"] = {{"type", "command"}, {"command", command}};
    write_text(data / "claude-bridge.json", bridge.dump());
  }

  fs::path root, data;
  Channel<core::CoreMsg> channel = make_channel<core::CoreMsg>();
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<HooksServer> server;
  std::thread thread;
};

TEST_F(GlornTool, PostsMessagesAndExitsZeroOn202) {
  ToolRun plain = glorn(quote("Build done"));
  EXPECT_EQ(plain.status, 0) << plain.err;
  auto msg = next_msg();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<core::msg::Hook>(*msg),
            (core::msg::Hook{"Build done", 3000, true, core::HookColor::neutral,
                             core::HookIcon::terminal}));

  ToolRun styled = glorn(quote("Tests failed") + " --icon alert --color critical");
  EXPECT_EQ(styled.status, 0) << styled.err;
  msg = next_msg();
  ASSERT_TRUE(msg);
  const auto& hook = std::get<core::msg::Hook>(*msg);
  EXPECT_EQ(hook.icon, core::HookIcon::alert);
  EXPECT_EQ(hook.color, core::HookColor::critical);
}

TEST_F(GlornTool, PrintsTheRefusalAndExitsOne) {
  ToolRun bad_icon = glorn("hi --icon rocket");
  EXPECT_EQ(bad_icon.status, 1);
  EXPECT_NE(bad_icon.err.find("glorn: bad message: unknown variant `rocket`"), std::string::npos)
      << bad_icon.err;

  enabled->store(false);
  ToolRun off = glorn("hi");
  EXPECT_EQ(off.status, 1);
  EXPECT_EQ(off.err, "glorn: hooks are off: switch them on in Orvane's Settings\n");
  enabled->store(true);

  write_text(data / "hooks.json",
             R"({"port":)" + std::to_string(server->port()) + R"(,"token":"stale"})");
  ToolRun stale = glorn("hi");
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err, "glorn: missing or wrong token: see hooks.json in Orvane's data folder\n");
  EXPECT_FALSE(channel.receiver.try_recv());

  ToolRun usage = glorn("");
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.err.find("usage: glorn TEXT"), std::string::npos);
}

TEST_F(GlornTool, HintsWhenOrvaneIsNotRunning) {
  fs::remove(data / "hooks.json");
  ToolRun missing = glorn("hi");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("is Orvane running?"), std::string::npos) << missing.err;

  auto spare = HooksServer::bind("127.0.0.1", 0);
  ASSERT_TRUE(spare.ok());
  const std::uint16_t closed_port = (*spare)->port();
  spare->reset();  // nothing listens there any more
  ASSERT_TRUE(write_hooks_file(data / "hooks.json", closed_port, kToken).ok());
  ToolRun refused = glorn("hi");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("can't reach Orvane on port " + std::to_string(closed_port)),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("is Orvane running?"), std::string::npos);
}

// Whatever was put in the place of the tool's own files is refused at once with the reason
// (a FIFO held the tool forever, a link to a device read it without end), and the status line
// still answers.
TEST_F(GlornTool, RefusesWhatStandsInPlaceOfItsFiles) {
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> make;  // false: the row cannot run here
    std::string reason;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       "not a regular file"},
      {"too large",
       [&](const fs::path& p) {
         write_text(p, R"({"port":)" + std::to_string(server->port()) + R"(,"token":")" + kToken +
                           R"(","pad":")" + std::string(std::size_t{1} << 20, ' ') + "\"}");
         return true;
       },
       "larger than 1 MiB"},
      // A node of the test's own, of the harmless null device; never one of the system's.
      {"a link to a device",
       [&](const fs::path& p) {
         return ::geteuid() == 0 &&
                ::mknod((root / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0 &&
                ::symlink((root / "null").c_str(), p.c_str()) == 0;
       },
       "not a regular file"},
  };
  const fs::path hooks = data / "hooks.json";
  for (const auto& c : cases) {
    fs::remove(hooks);
    if (!c.make(hooks)) {
      std::printf("[ SKIPPED  ] %s: it needs root and mknod\n", c.what);
      continue;
    }
    ToolRun run = glorn("hi");
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find("can't read " + hooks.string() + ": " + c.reason), std::string::npos)
        << c.what << ": " << run.err;
    EXPECT_LT(run.took, std::chrono::milliseconds(5000)) << c.what;
  }
  EXPECT_FALSE(channel.receiver.try_recv());

  fs::remove(data / "claude-bridge.json");
  ASSERT_EQ(::mkfifo((data / "claude-bridge.json").c_str(), 0600), 0);
  ToolRun line = glorn("claude-statusline", "{}");
  EXPECT_EQ(line.status, 0);
  EXPECT_EQ(line.out, "Orvane\n");
}

constexpr const char* kStatusInput =
    R"({"model":{"id":"m"},"rate_limits":{"five_hour":{"used_percentage":85.5,"resets_at":2000000000},"seven_day":{"used_percentage":3}}})";

TEST_F(GlornTool, StatusLineReportsUsageAndPassesThePreviousLineThrough) {
  set_previous("printf 'prev:'; cat");
  ToolRun run = glorn("claude-statusline", kStatusInput);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("prev:") + kStatusInput);
  auto msg = next_msg();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<core::msg::ClaudeUsage>(*msg), (core::msg::ClaudeUsage{2000000000000, 85}));
}

TEST_F(GlornTool, StatusLineNeverRunsItselfAgain) {
  const std::string own_line = "Orvane: 85% of the 5h limit\n";
  for (std::string previous :
       {std::string(" glorn claude-statusline "), std::string(GLORN_EXE) + " claude-statusline"}) {
    set_previous(previous);
    ToolRun run = glorn("claude-statusline", kStatusInput);
    EXPECT_EQ(run.status, 0) << previous;
    EXPECT_EQ(run.out, own_line) << previous;
    while (channel.receiver.recv_for(std::chrono::milliseconds(100))) {
    }
  }
}

TEST_F(GlornTool, StatusLineAlwaysAnswersQuickly) {
  server->stop();
  thread.join();
  thread = std::thread([] {});
  set_previous("sleep 30");  // a previous line that hangs is cut off
  // Standard input held open by a writer that never writes.
  const fs::path fifo = root / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int writer = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ToolRun run = glorn("claude-statusline", "", fifo.string());
  ::close(writer);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Orvane\n");
  EXPECT_LT(run.took, std::chrono::milliseconds(8000));
}

}  // namespace
}  // namespace orvane::app
