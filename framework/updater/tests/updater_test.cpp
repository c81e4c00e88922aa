// The updater against a real HTTPS server on loopback (a test CA made here), with packages
// signed by the minisign tool using key pairs made for this run.
#include "fw/updater/updater.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvane::fw::updater {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;

// Any field that differs counts as another version, newer or older, so `0.2.9` and `0.3.0+b1` are
// both offered while the running `0.3.0` is not; options() installs this as the comparator.
bool version_differs(const SemVer& a, const SemVer& b) {
  return a.major != b.major || a.minor != b.minor || a.patch != b.patch ||
         a.pre_release != b.pre_release || a.build != b.build;
}

// All state is static and made once per suite: one directory, one CA, one server process and the
// signatures, shared by every test below; each test only rewrites the route table.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps parallel runs apart; the remove first clears what an earlier process
    // with the same id left behind.
    dir_ = fs::temp_directory_path() / ("orvane-updater-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto d = [](const char* name) { return quoted(dir_ / name); };
    // A CA of this run and a certificate for 127.0.0.1 signed by it.
    write(dir_ / "san.ext", "subjectAltName=IP:127.0.0.1\n");
    // A self-signed P-256 CA valid for one day; an ASSERT here returns from SetUpTestSuite at
    // once, so a failed step leaves no server started.
    ASSERT_EQ(sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                 "-keyout " +
                 d("ca.key") + " -out " + d("ca.pem") + " -days 1 -subj /CN=test-ca"),
              0);
    ASSERT_EQ(sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                 d("server.key") + " -out " + d("server.csr") + " -subj /CN=127.0.0.1"),
              0);
    ASSERT_EQ(sh("openssl x509 -req -in " + d("server.csr") + " -CA " + d("ca.pem") + " -CAkey " +
                 d("ca.key") + " -CAcreateserial -out " + d("server.pem") + " -days 1 -extfile " +
                 d("san.ext")),
              0);
    // Two key pairs without a password (-W): "release" is the one config_entry() trusts, "other"
    // signs the package for the wrong-key case.
    for (auto name : {"release", "other"})
      ASSERT_EQ(sh(std::string(ORVANE_MINISIGN) + " -G -W -p " + quoted(dir_ / name) + ".pub -s " +
                   quoted(dir_ / name) + ".key"),
                0);

    // 300000 bytes plus 13 = 300013 bytes, well above the 100000-byte cap of the last case and
    // well below the default cap.
    package_ = std::string(300000, 'p') + "the installer";
    write(dir_ / "package", package_);
    std::string flipped = package_;
    // One bit of byte 1000 is flipped, so the file keeps its size and only the signature check can
    // catch it.
    flipped[1000] ^= 1;
    write(dir_ / "flipped", flipped);
    // Each signature is made over the unchanged package with the trusted comment `release 0.2.9`;
    // `-l` selects minisign's legacy mode, the others are prehashed.
    prehashed_ = sign("release", false);
    legacy_ = sign("release", true);
    by_other_ = sign("other", false);

    // An empty table until each test writes its own through routes().
    write(dir_ / "routes.json", "{}");
    // The trailing `&` backgrounds the server and `$!` stores its pid; the server writes the port
    // file, whose existence is the readiness signal waited for below.
    std::string server = "python3 " + quoted(ORVANE_UPDATE_SERVER) + " --cert " + d("server.pem") +
                         " --key " + d("server.key") + " --routes " + d("routes.json") + " --log " +
                         d("requests.log") + " --port-file " + d("port") +
                         " --lifetime 60 >" + d("server.log") + " 2>&1 & echo $! > " +
                         d("server.pid");
    ASSERT_EQ(std::system(server.c_str()), 0);
    // Python's start (through a version manager's shim on some machines) can take many seconds
    // on a busy machine: the wait is generous, and ends early if the server has died.
    const auto until = std::chrono::steady_clock::now() + 60s;
    // atoi yields 0 for an unreadable pid file, and `pid > 0` then ends the wait at once;
    // `kill(pid, 0)` only tests that the process still exists.
    const pid_t pid = std::atoi(read(dir_ / "server.pid").c_str());
    while (!fs::exists(dir_ / "port") && std::chrono::steady_clock::now() < until && pid > 0 &&
           ::kill(pid, 0) == 0)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(dir_ / "port"))
        << "the test server did not start: " << read(dir_ / "server.log");
    base_ = "https://127.0.0.1:" + read(dir_ / "port");
  }

  // An empty pid file (the server never started) skips the kill.
  static void TearDownTestSuite() {
    std::string pid = read(dir_ / "server.pid");
    if (!pid.empty()) sh("kill " + pid);
    fs::remove_all(dir_);
  }

  // Returns the Base64 of the whole .minisig file, comments included, which is the form the
  // manifests carry.
  static std::string sign(const std::string& key, bool legacy) {
    fs::path sig = dir_ / (key + (legacy ? ".legacy" : ".prehashed") + ".minisig");
    EXPECT_EQ(sh(std::string(ORVANE_MINISIGN) + " -S " + (legacy ? "-l " : "") + "-s " +
                 quoted(dir_ / key) + ".key -t 'release 0.2.9' -x " + quoted(sig) + " -m " +
                 quoted(dir_ / "package")),
              0);
    return base64(read(sig));
  }

  // The public key is release.pub only, so anything signed by "other" must be refused; installMode
  // "passive" is the mode the install test expects.
  static Json config_entry() {
    return Json{{"endpoints", {base_ + "/v1/update/{{target}}-{{arch}}/{{current_version}}"}},
                {"pubkey", base64(read(dir_ / "release.pub"))},
                {"windows", {{"installMode", "passive"}}}};
  }

  // Target, arch and version 0.3.0 fill the endpoint template into check_path; the bucket header
  // is checked in the request log afterwards.
  static UpdaterOptions options() {
    UpdaterOptions o;
    o.target = "linux";
    o.arch = "x86_64";
    o.current_version = SemVer{0, 3, 0, "", ""};
    o.version_comparator = version_differs;
    o.headers = {{"X-Orvane-Bucket", "37"}};
    o.client = make_http_client({.ca_file = dir_ / "ca.pem"});
    // Records what would be installed in the fixture's statics instead of running anything.
    o.installer = [](const Update&, const std::vector<std::uint8_t>& bytes,
                     const std::string& mode) {
      installed_ = std::string(bytes.begin(), bytes.end());
      installed_mode_ = mode;
      return Status::success();
    };
    return o;
  }

  static void routes(const Json& table) { write(dir_ / "routes.json", table.dump()); }

  // Two manifest shapes: `platforms` keyed by "linux-x86_64", or url and signature at the top
  // level beside the version.
  static Json manifest(const std::string& version, const std::string& url,
                       const std::string& signature, bool platforms) {
    Json m = {{"version", version}, {"notes", "fixes"}, {"pub_date", "2026-12-01T00:00:00Z"}};
    Json package = {{"signature", signature}, {"url", url}};
    if (platforms)
      m["platforms"] = {{"linux-x86_64", package}};
    else
      m.update(package);
    return m;
  }

  static inline fs::path dir_;
  static inline std::string base_, package_, prehashed_, legacy_, by_other_;
  static inline std::string installed_, installed_mode_;
};

// The endpoint template filled with linux, x86_64 and 0.3.0.
const std::string check_path = "/v1/update/linux-x86_64/0.3.0";

TEST_F(UpdaterTest, ChecksDownloadsAndVerifiesEveryCase) {
  enum class Outcome { nothing, downloaded, check_fails, download_fails };
  // Replaces the first `0.2.9` in the signature file, that of the trusted comment set by sign(),
  // with `9.9.9` of the same length, then Base64s it: the file still parses but the comment's
  // signature no longer matches.
  std::string edited =
      base64(std::string(read(dir_ / "release.prehashed.minisig"))
                 .replace(read(dir_ / "release.prehashed.minisig").find("0.2.9"), 5, "9.9.9"));
  struct Case {
    const char* name;
    Json table;
    Outcome outcome;
    // 256 << 20 = 268435456 bytes by default; only the last case lowers it to 100000.
    std::size_t cap = 256u << 20;
  } cases[] = {
      {"204: nothing offered", {{check_path, {{"status", 204}}}}, Outcome::nothing},
      {"the running version",
       {{check_path, {{"body", manifest("0.3.0", base_ + "/p", prehashed_, true).dump()}}}},
       Outcome::nothing},
      {"an older version, platforms form",
       {{check_path, {{"body", manifest("0.2.9", base_ + "/p", prehashed_, true).dump()}}},
        {"/p", {{"body_file", (dir_ / "package").string()}}}},
       Outcome::downloaded},
      {"build metadata only, top-level form, legacy signature",
       {{check_path, {{"body", manifest("0.3.0+b1", base_ + "/p", legacy_, false).dump()}}},
        {"/p", {{"body_file", (dir_ / "package").string()}}}},
       Outcome::downloaded},
      {"platforms without ours",
       {{check_path,
         {{"body", Json{{"version", "0.4.0"},
                        {"platforms", {{"windows-x86_64", {{"url", "x"}, {"signature", "y"}}}}}}
                       .dump()}}}},
       Outcome::check_fails},
      {"a manifest that is no JSON", {{check_path, {{"body", "<html>"}}}}, Outcome::check_fails},
      {"a manifest nested beyond the limit",
       {{check_path,
         {{"body", "{\"version\":\"0.4.0\",\"x\":" + std::string(100000, '[') +
                       std::string(100000, ']') + "}"}}}},
       Outcome::check_fails},
      {"the endpoint fails", {{check_path, {{"status", 500}}}}, Outcome::check_fails},
      {"a flipped package byte",
       {{check_path, {{"body", manifest("0.4.0", base_ + "/p", prehashed_, true).dump()}}},
        {"/p", {{"body_file", (dir_ / "flipped").string()}}}},
       Outcome::download_fails},
      {"signed with another key",
       {{check_path, {{"body", manifest("0.4.0", base_ + "/p", by_other_, true).dump()}}},
        {"/p", {{"body_file", (dir_ / "package").string()}}}},
       Outcome::download_fails},
      {"an edited trusted comment",
       {{check_path, {{"body", manifest("0.4.0", base_ + "/p", edited, true).dump()}}},
        {"/p", {{"body_file", (dir_ / "package").string()}}}},
       Outcome::download_fails},
      {"a signature that is not Base64",
       {{check_path, {{"body", manifest("0.4.0", base_ + "/p", "%%not base64%%", true).dump()}}},
        {"/p", {{"body_file", (dir_ / "package").string()}}}},
       Outcome::download_fails},
      {"package 404",
       {{check_path, {{"body", manifest("0.4.0", base_ + "/gone", prehashed_, true).dump()}}}},
       Outcome::download_fails},
      {"a redirect is followed",
       {{check_path, {{"body", manifest("0.4.0", base_ + "/moved", prehashed_, true).dump()}}},
        {"/moved", {{"status", 302}, {"headers", {{"Location", base_ + "/p"}}}}},
        {"/p", {{"body_file", (dir_ / "package").string()}}}},
       Outcome::downloaded},
      {"a redirect to http is refused",
       {{check_path, {{"body", manifest("0.4.0", base_ + "/moved", prehashed_, true).dump()}}},
        {"/moved",
         {{"status", 302},
          {"headers", {{"Location", "http://127.0.0.1:" + read(dir_ / "port") + "/p"}}}}}},
       Outcome::download_fails},
      {"a package beyond the size cap",
       {{check_path, {{"body", manifest("0.4.0", base_ + "/p", prehashed_, true).dump()}}},
        {"/p", {{"body_file", (dir_ / "package").string()}}}},
       Outcome::download_fails,
       100000},
  };
  // Each case runs build, check and download in order and stops at the stage its outcome names,
  // with a fresh updater and route table.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes(c.table);
    auto o = options();
    o.download_limits.max_body_bytes = c.cap;
    auto updater = Updater::build(config_entry(), o);
    ASSERT_TRUE(updater) << updater.error();
    // Two layers: a failed result means the check failed, an empty optional inside a success means
    // nothing is offered.
    auto found = updater->check();
    if (c.outcome == Outcome::check_fails) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found) << found.error();
    if (c.outcome == Outcome::nothing) {
      EXPECT_FALSE(found->has_value());
      continue;
    }
    ASSERT_TRUE(found->has_value());
    // The first `*` unwraps the result, the second the optional.
    auto bytes = updater->download(**found);
    if (c.outcome == Outcome::download_fails) {
      EXPECT_FALSE(bytes);
      continue;
    }
    ASSERT_TRUE(bytes) << bytes.error();
    // The downloaded bytes must equal the served package byte for byte.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package_);
  }

  // Every check asked for this target and version and named the bucket.
  std::istringstream log(read(dir_ / "requests.log"));
  // Each case, failing ones included, makes exactly one request to check_path, so the count must
  // equal the 16 cases.
  int checks = 0;
  for (std::string line; std::getline(log, line);) {
    // The server logs one JSON object per request line, with its path and headers.
    Json request = Json::parse(line);
    if (request["path"] != check_path) continue;
    ++checks;
    EXPECT_EQ(request["headers"]["X-Orvane-Bucket"], "37");
  }
  EXPECT_EQ(checks, static_cast<int>(std::size(cases)));
}

// A route that never answers: the 2-second low-speed limit must end the check, well inside the
// 15-second bound.
TEST_F(UpdaterTest, AStalledServerTimesOut) {
  routes({{check_path, {{"silent", true}}}});
  auto o = options();
  o.check_limits.low_speed_time = 2s;
  auto updater = Updater::build(config_entry(), o);
  ASSERT_TRUE(updater);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(updater->check());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

// install verifies the signature again itself: bytes that passed download but were changed
// afterwards must never reach the installer.
TEST_F(UpdaterTest, InstallRunsOnlyVerifiedBytesInTheConfiguredMode) {
  routes({{check_path, {{"body", manifest("0.4.0", base_ + "/p", prehashed_, true).dump()}}},
          {"/p", {{"body_file", (dir_ / "package").string()}}}});
  auto updater = Updater::build(config_entry(), options());
  ASSERT_TRUE(updater);
  auto found = updater->check();
  ASSERT_TRUE(found && found->has_value());
  auto bytes = updater->download(**found);
  ASSERT_TRUE(bytes);

  // Cleared so the empty check after the tampered install sees only this test's calls.
  installed_.clear();
  auto tampered = *bytes;
  tampered[0] ^= 1;
  EXPECT_FALSE(updater->install(**found, tampered));
  EXPECT_EQ(installed_, "");
  EXPECT_TRUE(updater->install(**found, *bytes));
  EXPECT_EQ(installed_, package_);
  // The mode comes from the config's `windows.installMode`.
  EXPECT_EQ(installed_mode_, "passive");
}

// Another thread of the program forks all the while (the web view starts its processes as the
// program starts, when the first cycle's download ends): each child holds a copy of every
// descriptor for a moment, the installer file's write descriptor too. Every installer still
// starts, once, in the configured mode.
TEST(PlatformInstaller, StartsWhileAnotherThreadForks) {
  const fs::path dir =
      fs::temp_directory_path() / ("orvane-installer-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path marker = dir / "started";
  // Each installer run appends its first argument to the marker file, so every start leaves
  // exactly one line.
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + marker.string() + "'\n";
  const std::vector<std::uint8_t> package(script.begin(), script.end());
  // The installer's folders go below the test's own folder.
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string kept_tmpdir = old_tmpdir ? old_tmpdir : "";
  // Restored below whether the runs failed or not.
  setenv("TMPDIR", dir.c_str(), 1);

  std::atomic<bool> done{false};
  // The child sleeps 3 ms and leaves by `_exit`, which runs no exit handlers and flushes nothing
  // of the parent's copied state; the parent reaps each child before forking again.
  std::thread forker([&] {
    while (!done) {
      pid_t child = fork();
      if (child == 0) {
        timespec hold{0, 3'000'000};
        nanosleep(&hold, nullptr);
        _exit(0);
      }
      if (child > 0) waitpid(child, nullptr, 0);
    }
  });
  constexpr int runs = 40;
  int failed = 0;
  std::string first_error;
  Update update;
  update.version = "0.4.0";
  for (int i = 0; i < runs; ++i) {
    auto started = run_platform_installer(update, package, "passive", nullptr);
    // Post-increment: first_error is taken only when failed was still 0.
    if (!started && failed++ == 0) first_error = started.error();
  }
  done = true;
  forker.join();
  if (old_tmpdir) {
    setenv("TMPDIR", kept_tmpdir.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(failed, 0) << "the first failure: " << first_error;

  auto lines = [&] {
    std::ifstream in(marker);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  // Installers start without being waited for, so the lines may appear late; the wait ends early
  // once `runs - failed` lines are there.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (lines().size() < std::size_t(runs - failed) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  // One "passive" line per successful start: a start run twice or in another mode changes this
  // vector.
  EXPECT_EQ(lines(), std::vector<std::string>(runs - failed, "passive"));
  fs::remove_all(dir);
}

// A leading `v` is accepted and dropped; missing or extra parts, leading zeros, non-numeric parts
// and empty pre-release or build identifiers are refused.
TEST(Semver, ParsesAndRefuses) {
  auto v = parse_semver("0.3.0+b1");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_string(*v), "0.3.0+b1");
  EXPECT_EQ(to_string(*parse_semver("v1.20.3-beta.2")), "1.20.3-beta.2");
  for (auto bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-a..b"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// Each of the three placeholders is replaced once by its argument.
TEST(Endpoint, PlaceholdersAreFilled) {
  EXPECT_EQ(fill_endpoint("https://h/v1/update/{{target}}-{{arch}}/{{current_version}}", "linux",
                          "x86_64", "0.3.0"),
            "https://h/v1/update/linux-x86_64/0.3.0");
}

}  // namespace
}  // namespace orvane::fw::updater
