/*
 * Checks the built-in table against its own decoded contents: the file set, that every stream
 * decodes, that the global script hashes are SHA-256 of the decoded scripts, that lookup is exact
 * and that damaged streams give none. path_of finds files whose names carry an eight-character
 * part and returns an empty string when no path matches.
 */
#include "orvane/app/assets.hpp"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <regex>

namespace orvane::app {
namespace {

std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, bytes.data(), bytes.size());
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Standard base64 of the 32-byte digest: ten full groups of three bytes, then a last group of
  // bytes 30 and 31 whose missing third byte becomes one '=', so 44 characters in all.
  for (int i = 0; i < 32; i += 3) {
    unsigned n =
        digest[i] << 16 | (i + 1 < 32 ? digest[i + 1] << 8 : 0) | (i + 2 < 32 ? digest[i + 2] : 0);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += i + 1 < 32 ? alphabet[n >> 6 & 63] : '=';
    out += i + 2 < 32 ? alphabet[n & 63] : '=';
  }
  return out;
}

std::string path_of(const AssetTable& table, const std::string& pattern) {
  std::regex re(pattern);
  for (auto& file : table.files())
    if (std::regex_match(std::string(file.path), re)) return std::string(file.path);
  return {};
}

TEST(AssetTable, HoldsTheSixteenFilesAndEveryStreamDecodes) {
  auto table = AssetTable::builtin();
  ASSERT_EQ(table.files().size(), 16u);
  for (auto& file : table.files()) {
    auto bytes = table.get(file.path);
    ASSERT_TRUE(bytes) << file.path;
    EXPECT_FALSE(bytes->empty()) << file.path;
  }
  for (auto pattern : {"/glorn\\.html", "/settings\\.html", "/assets/glorn-.{8}\\.(js|css)",
                       "/assets/settings-.{8}\\.(js|css)", "/assets/event-.{8}\\.(js|css)",
                       "/assets/geist-(sans|mono)-latin-[456]00-normal-.{8}\\.woff2?"})
    EXPECT_NE(path_of(table, pattern), "") << pattern;
}

TEST(AssetTable, ScriptHashesAreThoseOfTheDecodedScriptsInOrder) {
  auto table = AssetTable::builtin();
  std::vector<std::string> expected;
  for (auto name : {"glorn", "settings", "event"}) {
    auto path = path_of(table, std::string("/assets/") + name + "-.{8}\\.js");
    ASSERT_NE(path, "") << name;
    expected.push_back("'sha256-" + sha256_base64(*table.get(path)) + "'");
  }
  for (auto page : {"/glorn.html", "/settings.html"})
    EXPECT_EQ(table.script_hashes(page), expected);
  // The eight characters of "'sha256-", the 44-character digest and the closing quote make 53.
  for (auto& hash : expected) EXPECT_EQ(hash.size(), 53u);
}

TEST(AssetTable, LookupIsExact) {
  auto table = AssetTable::builtin();
  auto page = table.get("/settings.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<html"), std::string::npos);
  for (auto path : {"/Settings.html", "/settings", "settings.html", "/settings.html ", ""})
    EXPECT_FALSE(table.get(path)) << path;
}

TEST(AssetTable, DamagedStreamGivesNone) {
  auto table = AssetTable::builtin();
  std::string stored(table.files().front().stored);
  EXPECT_TRUE(brotli_decode(stored));
  // Half a stream ends with the decoder still asking for input, and one byte more leaves input
  // over after success; both give none.
  EXPECT_FALSE(brotli_decode(stored.substr(0, stored.size() / 2)));  // truncated
  EXPECT_FALSE(brotli_decode(stored + "x"));                         // trailing bytes
  std::string garbage(64, '\xff');
  EXPECT_FALSE(brotli_decode(garbage));
  StoredAsset broken[] = {{"/a.html", garbage}};
  EXPECT_FALSE(AssetTable(broken, {}).get("/a.html"));
}

}  // namespace
}  // namespace orvane::app
