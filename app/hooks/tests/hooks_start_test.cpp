// Start-up of the endpoint with hooks.json in a temporary data folder.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <vector>

#include "http_client.hpp"
#include "orvane/app/hooks.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class HooksStart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("orvane-hooks-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    // Whoever holds the usual port, the endpoint must come up elsewhere and say where.
    auto blocker_bound = HooksServer::bind("127.0.0.1", kHooksPort);
    if (blocker_bound) blocker = std::move(*blocker_bound);
  }
  void TearDown() override {
    for (auto& server : started) server->stop();
    fs::remove_all(dir);
  }

  std::uint16_t start() {
    auto result = start_hooks(channel.sender, dir, enabled);
    EXPECT_TRUE(result.has_value());
    if (!result) return 0;
    EXPECT_TRUE(result->ok()) << result->error();
    if (!result->ok()) return 0;
    started.push_back((*result)->server);
    return (*result)->port;
  }

  test::Reply post(std::uint16_t port, const std::string& token) {
    test::Request r;
    r.headers = {{"Authorization", "Bearer " + token}};
    r.body = R"({"text":"hi"})";
    return test::send_request(port, r);
  }

  fs::path dir;
  std::unique_ptr<HooksServer> blocker;
  std::vector<std::shared_ptr<HooksServer>> started;
  Channel<core::CoreMsg> channel = make_channel<core::CoreMsg>();
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(HooksStart, KeepsTheTokenAndRewritesTheFileForTheUserAlone) {
  write_text(dir / "hooks.json", R"({"token":"keep-me","port":1,"extra":true})");
#ifndef _WIN32
  fs::permissions(dir / "hooks.json", fs::perms(0644));
#endif
  std::uint16_t port = start();
  ASSERT_NE(port, 0);
  // (Only while this test holds the usual port: another process may let it go at any time.)
  if (blocker) {
    EXPECT_NE(port, kHooksPort);
  }
  EXPECT_EQ(read_text(dir / "hooks.json"),
            R"({"port":)" + std::to_string(port) + R"(,"token":"keep-me"})");
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir / "hooks.json").permissions() & fs::perms::all, fs::perms(0600));
#endif
  EXPECT_EQ(post(port, "keep-me").status, 202);
  EXPECT_TRUE(channel.receiver.recv_for(std::chrono::seconds(1)));
}

TEST_F(HooksStart, MakesATokenWhenTheFileHasNone) {
  for (const char* content : {"", "[1]", R"({"token":5})", "not json"}) {
    write_text(dir / "hooks.json", content);
    std::uint16_t port = start();
    auto token = read_hooks_token(dir / "hooks.json");
    ASSERT_TRUE(token) << content;
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(post(port, *token).status, 202) << content;
  }
}

TEST_F(HooksStart, AnEmptyTokenIsKeptAndRefusesEverything) {
  write_text(dir / "hooks.json", R"({"token":""})");
  std::uint16_t port = start();
  EXPECT_EQ(read_text(dir / "hooks.json"),
            R"({"port":)" + std::to_string(port) + R"(,"token":""})");
  EXPECT_EQ(post(port, "").status, 401);
}

TEST_F(HooksStart, RunsWhenTheFileCannotBeWritten) {
  fs::create_directories(dir / "hooks.json");  // a folder where the file should be
  std::uint16_t port = start();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(fs::is_directory(dir / "hooks.json"));
  EXPECT_EQ(post(port, "wrong").status, 401);
  EXPECT_FALSE(write_hooks_file(dir / "hooks.json", port, "x").ok());
}

#ifndef _WIN32
// Neither a FIFO in hooks.json's place (which would hold start-up forever, and which a write
// must never replace) nor a link planted under the temporary name (which would carry the token
// into the file it names) is followed; the endpoint runs either way.
TEST_F(HooksStart, NeitherAFifoNorAPlantedLinkIsFollowed) {
  ASSERT_EQ(::mkfifo((dir / "hooks.json").c_str(), 0600), 0);
  std::uint16_t port = start();
  ASSERT_NE(port, 0);
  EXPECT_EQ(fs::symlink_status(dir / "hooks.json").type(), fs::file_type::fifo);
  EXPECT_EQ(post(port, "wrong").status, 401);

  fs::remove(dir / "hooks.json");
  write_text(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "hooks.json.tmp");
  port = start();
  ASSERT_NE(port, 0);
  EXPECT_EQ(read_text(dir / "victim"), "precious");
  EXPECT_EQ(fs::symlink_status(dir / "hooks.json").type(), fs::file_type::regular);
  EXPECT_EQ(fs::status(dir / "hooks.json").permissions() & fs::perms::all, fs::perms(0600));
  auto token = read_hooks_token(dir / "hooks.json");
  ASSERT_TRUE(token);
  EXPECT_EQ(post(port, *token).status, 202);
}
#endif

}  // namespace
}  // namespace orvane::app
