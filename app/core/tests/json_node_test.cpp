// The JSON that the views receive is read by a real browser engine's parser; node's JSON.parse
// stands in for it. Skipped where node cannot be started (the Windows build under Wine).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/core/settings_json.hpp"
#include "orvane/core/snapshot_json.hpp"
#include "orvane/core/text.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// Lowercase, two digits per byte, high nibble first, the same form node's Buffer toString('hex')
// prints, so both sides compare as plain strings; byte 0xE2 gives 14 then 2, that is "e2". Hex
// never holds spaces or newlines, so the line splitting on both sides stays unambiguous.
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

// Runs `script` with node on `input`; its standard output, or none when node is missing.
std::optional<std::string> run_node(const std::string& script, const std::string& input) {
  std::random_device rd;
  // The random suffix keeps concurrent test runs from sharing, and then removing, each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("orvane-node-" + std::to_string(rd()));
  fs::create_directories(dir);
  std::ofstream(dir / "check.js") << script;
  // Binary mode writes the hostile bytes exactly as they are.
  std::ofstream(dir / "input.json", std::ios::binary) << input;
  const std::string cmd =
      "node " + (dir / "check.js").string() + " " + (dir / "input.json").string() + " 2>&1";
  std::FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  if (pipe) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  }
  // -1 stands for a failed popen, so that case is not treated as success.
  const int status = pipe ? pclose(pipe) : -1;
  fs::remove_all(dir);
  // Only a failing status whose output mentions "not found" counts as node being absent, and then
  // the caller skips; any other failure is reported, but its output is still returned.
  if (status != 0 && out.find("not found") != std::string::npos) return std::nullopt;
  EXPECT_EQ(status, 0) << out;
  return out;
}
#endif

TEST(JsonForBrowsers, HostileStringsParseAsRepairedText) {
#ifdef _WIN32
  GTEST_SKIP() << "node runs on the Linux host only";
#else
  const std::vector<std::string> hostile = {
      std::string("nul\x00inside", 10),
      "quote \" backslash \\ slash /",
      "\x01\x02\x1f\x7f controls",
      "\xE2\x80\xA8 line and paragraph \xE2\x80\xA9 separators",
      "truncated \xE2\x82",
      "lone \xFF and \x80 bytes",
      "overlong \xC0\xAF and \xE0\x80\xAF",
      "surrogate \xED\xA0\x80 half",
      "too high \xF4\x90\x80\x80",
      "emoji \xF0\x9F\x8E\xB5 ok",
      "cut emoji \xF0\x9F\x8E",
      "</script><script>alert(1)</script>",
  };
  // Each line: our JSON literal, then the raw bytes in hex.
  std::string input;
  for (const auto& s : hostile) {
    core::append_json_string(input, s);
    // The literal may itself contain spaces, which is why the script splits at the last space.
    input += " " + hex(s) + "\n";
  }
  // Node prints, per line, the UTF-8 of what JSON.parse read and of what its own decoder makes
  // of the raw bytes; both must equal our repair.
  const std::string script = R"(
    const lines = require('fs').readFileSync(process.argv[2], 'utf8').trimEnd().split('\n');
    for (const line of lines) {
      const cut = line.lastIndexOf(' ');
      const parsed = JSON.parse(line.slice(0, cut));
      const decoded = Buffer.from(line.slice(cut + 1), 'hex').toString('utf8');
      console.log(Buffer.from(parsed, 'utf8').toString('hex') + ' ' +
                  Buffer.from(decoded, 'utf8').toString('hex'));
    })";
  auto out = run_node(script, input);
  if (!out) GTEST_SKIP() << "node is not installed";
  std::istringstream lines(*out);
  for (const auto& s : hostile) {
    std::string parsed, decoded;
    // Node prints the lines in input order, so each pair of tokens belongs to the hostile string
    // at the same position.
    lines >> parsed >> decoded;
    // Our repaired text is the reference that both JSON.parse and node's own UTF-8 decoder must
    // reproduce.
    const std::string want = hex(core::repair_utf8(s));
    EXPECT_EQ(parsed, want) << s;
    EXPECT_EQ(decoded, want) << s;
  }
#endif
}

TEST(JsonForBrowsers, SnapshotAndSettingsParseInNode) {
#ifdef _WIN32
  GTEST_SKIP() << "node runs on the Linux host only";
#else
  core::Snapshot snap;
  snap.surface = core::surface::Expanded{core::Tool::stats};
  snap.moment = core::SnapshotMoment{core::MomentKind::download, core::Priority::normal,
                                     "report\xFF.pdf", "2 KB", std::nullopt};
  snap.privacy = core::SnapshotPrivacy{true, false, {"Zoom\x01", "\xED\xB0\x80"}};
  // The largest 64-bit unsigned value only has to parse; the assertion below reads no stats field.
  snap.stats = core::SnapshotStats{std::nullopt, 18446744073709551615ull, 1, 0, 0, 1048576};
  core::Settings settings;
  // Backslashes, quotes and a trailing lead byte 0xC3 with no continuation byte, all in one value.
  settings.monitor = "\\\\.\\DISPLAY\"1\"\xC3";
  const std::string input =
      core::serialize_snapshot(snap) + "\n" + core::settings_pretty_json(settings) + "\n";
  const std::string script = R"(
    const text = require('fs').readFileSync(process.argv[2], 'utf8');
    const cut = text.indexOf('\n');
    const snap = JSON.parse(text.slice(0, cut));
    const settings = JSON.parse(text.slice(cut + 1));
    console.log(JSON.stringify([Object.keys(snap), snap.moment.text, snap.privacy.apps,
                                settings.monitor, Object.keys(settings)]));)";
  auto out = run_node(script, input);
  if (!out) GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(
      *out,
      "[[\"v\",\"surface\",\"moment\",\"media\",\"timer\",\"stopwatch\",\"stats\","
      "\"privacy\",\"live\",\"volume\"],\"report\xEF\xBF\xBD.pdf\",[\"Zoom\\u0001\","
      "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"],\"\\\\\\\\.\\\\DISPLAY\\\"1\\\"\xEF\xBF\xBD\","
      "[\"invisible\",\"moments_off\",\"pomodoro\",\"sounds\",\"volume\",\"hooks\","
      "\"open_mode\",\"start_with_windows\",\"auto_update\",\"monitor\"]]\n");
#endif
}

}  // namespace
}  // namespace orvane::app
