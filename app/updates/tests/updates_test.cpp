/*
 * Tests the bucket hash, the version test and the wait directly, then drives update_loop through a
 * Loop fixture. The fixture wires a real updater to a FakeClient that serves a manifest and a
 * package from memory, a recording installer, and a sleep that counts cycles down. Each UpdateLoop
 * test sets the fixture's fields, calls offer, then run, and inspects what was recorded. Downloads
 * are verified against test_pubkey, so package_text and package_signature must stay a matching
 * pair.
 */
#include "orvane/app/updates.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orvane::app {
namespace {

using fw::SemVer;
using namespace std::chrono_literals;

// A throw-away key pair made with the minisign tool for these tests; only the public half and
// one signature are kept.
constexpr const char* test_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0RDNDZBQkE0RjNGMUFERApSV1RkR2o5UHVtckVQ"
    "YTBaQWY3cGxpa3pZYVM1NzduQlpPVU5aSHNWY1lKb1ZlYTBNV3gyRjRoSAo=";
constexpr const char* package_text = "orvane 0.4.0 installer";
constexpr const char* package_signature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVUZEdqOVB1bXJFUFV0"
    "dEdteFBXL2JxNWI2a2Z0QldoVWpadjdIOU5OYVN4TVF2RXFXSURYa2FqZ0xRUnVUdUgvejZzR2k3Yml6Y2VnZXpIT0Zw"
    "bWVtVGFUZTFXUlFjVlFvPQp0cnVzdGVkIGNvbW1lbnQ6IG9ydmFuZSAwLjQuMApac2V5THliRVF0UEdsR1ozVVlvNUMw"
    "d0psdVY5aGFmMEo3V2hXMHUwTDRzNG9pUWFPdWh0NXFzaFNFRk5UTjJnb2wwbjUxdU4vVU85VVlLTmh2QVFCZz09Cg==";

TEST(UpdateBucket, IsFnv1aModuloAHundredWithThirtySevenForNoCredential) {
  struct {
    std::optional<std::string> id;
    const char* bucket;
  } cases[] = {
      {std::nullopt, "37"},
      {"", "37"},
      {"a", "96"},
      {"foobar", "68"},
      {"9f2c1a7e-4b1d-4a55-b0f3-2d7c9e1a6b00", "0"},  // no leading zeros
  };
  for (auto& c : cases) EXPECT_EQ(update_bucket(c.id), c.bucket) << c.id.value_or("<none>");
}

TEST(VersionDiffers, AnyDifferenceIsOffered) {
  SemVer running{0, 3, 0, "", ""};
  EXPECT_FALSE(version_differs(running, running));
  // Each offered version differs from the running one in a single field, an older 0.2.9 included.
  for (SemVer offered : {SemVer{0, 2, 9, "", ""}, SemVer{0, 3, 1, "", ""}, SemVer{1, 3, 0, "", ""},
                         SemVer{0, 3, 0, "rc.1", ""}, SemVer{0, 3, 0, "", "b1"}})
    EXPECT_TRUE(version_differs(running, offered)) << fw::updater::to_string(offered);
}

TEST(UpdateWait, SixToSevenHoursOrAMinute) {
  EXPECT_EQ(update_wait(true, 123), 60s);
  EXPECT_EQ(update_wait(false, 0), 6h);
  // Two whole hours plus 1.5 s wait the same as 1.5 s past any hour.
  EXPECT_EQ(update_wait(false, 7'200'000 + 1'500), 6h + 1500ms);
  // The last millisecond of an hour gives the longest wait, just under seven hours.
  EXPECT_EQ(update_wait(false, 3'599'999), 6h + 3'599'999ms);
}

// Serves one manifest and one package from memory and records what was asked.
class FakeClient : public fw::updater::HttpClient {
 public:
  // Keyed by full URL; a URL not present fails as unreachable, which the tests use to make the
  // network fail.
  std::map<std::string, fw::updater::HttpResponse> answers;
  std::vector<std::pair<std::string, std::string>> asked;  // url, bucket

  fw::Result<fw::updater::HttpResponse> get(const std::string& url,
                                            const fw::updater::Headers& headers,
                                            const fw::updater::HttpLimits&) override {
    // Stays empty when the header is absent, so a missing header shows as an empty bucket.
    std::string bucket;
    for (auto& [name, value] : headers)
      if (name == bucket_header) bucket = value;
    asked.emplace_back(url, bucket);
    auto it = answers.find(url);
    if (it == answers.end()) return fw::failure("unreachable");
    return it->second;
  }
};

struct Loop {
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  bool auto_update = true;
  // Each sleep decrements this and the loop stops when it reaches zero, so 2 gives two cycles and
  // two recorded waits.
  int cycles = 2;
  std::vector<std::string> ready_sent;
  std::vector<WaitingUpdate> kept;
  std::vector<std::string> installed;
  bool installer_starts = true;
  int ended_for_installer = 0;
  std::vector<std::chrono::milliseconds> waits;
  // Runs inside each sleep, so a test can change what the client serves between cycles.
  std::function<void()> between = [] {};

  void offer(const std::string& version, const std::string& signature = package_signature) {
    fw::Json manifest = {
        {"version", version},
        {"platforms", {{"linux-x86_64", {{"url", "https://u/p"}, {"signature", signature}}}}}};
    // The config's endpoint template filled with linux, x86_64 and 0.3.0; the check finds the
    // manifest only if this key matches.
    client->answers["https://u/v1/update/linux-x86_64/0.3.0"] = {200, manifest.dump()};
    client->answers["https://u/p"] = {200, package_text};
  }

  void run() {
    UpdateLoopHost host;
    // No credential, so every request carries bucket 37.
    host.install_id = [] { return std::optional<std::string>(); };
    host.build_updater = [this](const std::string& bucket) {
      fw::updater::UpdaterOptions o;
      o.target = "linux";
      o.arch = "x86_64";
      o.current_version = {0, 3, 0, "", ""};
      // With version_differs an older release such as 0.2.9 counts as an update.
      o.version_comparator = version_differs;
      o.headers = {{bucket_header, bucket}};
      o.client = client;
      // Records the bytes it is given and fails when installer_starts is false.
      o.installer = [this](const fw::updater::Update&, const std::vector<std::uint8_t>& bytes,
                           const std::string&) {
        installed.emplace_back(bytes.begin(), bytes.end());
        return installer_starts ? fw::Status::success()
                                : fw::Status::failure("cannot start the installer");
      };
      fw::Json config = {
          {"endpoints", {"https://u/v1/update/{{target}}-{{arch}}/{{current_version}}"}},
          {"pubkey", test_pubkey},
          {"windows", {{"installMode", "passive"}}}};
      return fw::updater::Updater::build(config, o);
    };
    host.auto_update_allowed = [this] { return auto_update; };
    host.send_update_ready = [this](const std::string& v) { ready_sent.push_back(v); };
    host.keep = [this](WaitingUpdate w) { kept.push_back(std::move(w)); };
    // Fixed at 1'000 ms, so every normal wait is 6 h plus 1000 ms.
    host.now_ms = [] { return std::uint64_t{1'000}; };
    host.update_soon = [] { return false; };
    host.sleep = [this](std::chrono::milliseconds d) {
      waits.push_back(d);
      between();
      return --cycles > 0;
    };
    host.end_for_installer = [this] { ++ended_for_installer; };
    update_loop(host);
  }
};

TEST(UpdateLoop, FirstCycleWithAutoUpdateInstallsTheVerifiedBytesAndStops) {
  Loop loop;
  loop.offer("0.4.0");
  loop.run();
  EXPECT_EQ(loop.installed, std::vector<std::string>{package_text});
  EXPECT_EQ(loop.ended_for_installer, 1) << "the program stayed in the installer's way";
  EXPECT_TRUE(loop.ready_sent.empty());
  // No wait is recorded because the install path returns before sleeping.
  EXPECT_TRUE(loop.waits.empty());
  ASSERT_FALSE(loop.client->asked.empty());
  EXPECT_EQ(loop.client->asked[0].second, "37");

  // An installer that did not start leaves the program running, and the loop ends all the same.
  Loop failed;
  failed.installer_starts = false;
  failed.offer("0.4.0");
  failed.run();
  // The installer was still called once; only end_for_installer was skipped.
  EXPECT_EQ(failed.installed.size(), 1u);
  EXPECT_EQ(failed.ended_for_installer, 0);
  EXPECT_TRUE(failed.waits.empty());
}

TEST(UpdateLoop, WithoutAutoUpdateEveryCycleReportsAndKeepsTheNewestDownload) {
  Loop loop;
  loop.auto_update = false;
  loop.offer("0.2.9");
  loop.run();
  EXPECT_TRUE(loop.installed.empty());
  // Auto-update is off, so each of the two cycles reports and keeps the same older version.
  EXPECT_EQ(loop.ready_sent, (std::vector<std::string>{"0.2.9", "0.2.9"}));
  ASSERT_EQ(loop.kept.size(), 2u);
  EXPECT_EQ(std::string(loop.kept[1].package.begin(), loop.kept[1].package.end()), package_text);
  EXPECT_EQ(loop.waits, (std::vector<std::chrono::milliseconds>{6h + 1000ms, 6h + 1000ms}));
}

TEST(UpdateLoop, TheVersionIsReportedAsTheManifestGivesIt) {
  Loop loop;
  loop.auto_update = false;
  loop.cycles = 1;
  // The leading v is passed on unchanged.
  loop.offer("v0.4.0");
  loop.run();
  EXPECT_EQ(loop.ready_sent, std::vector<std::string>{"v0.4.0"});
  ASSERT_EQ(loop.kept.size(), 1u);
  EXPECT_EQ(loop.kept[0].update.version, "v0.4.0") << "what update_info answers";
}

TEST(UpdateLoop, AfterAFailedFirstCycleALaterDownloadOnlyReports) {
  Loop loop;
  loop.offer("0.4.0");
  loop.client->answers.erase("https://u/p");  // the network fails the first download
  // Restores the package at the first sleep, so the second cycle downloads it but, no longer
  // first, only reports.
  loop.between = [&] { loop.offer("0.4.0"); };
  loop.run();
  EXPECT_TRUE(loop.installed.empty());
  EXPECT_EQ(loop.ready_sent, std::vector<std::string>{"0.4.0"});
  EXPECT_EQ(loop.kept.size(), 1u);
}

TEST(UpdateLoop, ATamperedPackageIsNeitherInstalledNorKept) {
  Loop loop;
  loop.offer("0.4.0");
  // Flipping one bit of the served body makes verification fail in download, so the cycle ends
  // before install, report or keep.
  loop.client->answers["https://u/p"].body[0] ^= 1;
  loop.run();
  EXPECT_TRUE(loop.installed.empty());
  EXPECT_TRUE(loop.kept.empty());
  EXPECT_TRUE(loop.ready_sent.empty());
}

}  // namespace
}  // namespace orvane::app
