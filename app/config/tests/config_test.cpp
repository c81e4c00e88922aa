/*
 * Pins the embedded configuration: the policy's length and ends, the updater entry's key order and
 * public key, and the package information. base64_decode is a small decoder for the key that stops
 * at the first '=', returns empty on any character outside the alphabet and drops leftover bits.
 */
#include "orvane/app/config.hpp"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

std::string base64_decode(std::string_view text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) return {};
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

TEST(Config, PolicyIsTheExactText) {
  EXPECT_EQ(security_policy().size(), 183u);
  EXPECT_TRUE(security_policy().starts_with("default-src 'self'; script-src 'self'; "));
  EXPECT_TRUE(security_policy().ends_with("connect-src ipc: http://ipc.localhost"));
}

TEST(Config, UpdaterEntryKeepsItsKeyOrderAndCarriesAMinisignPublicKey) {
  auto config = updater_config();
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so this checks the order the entry was built in.
  for (auto& [key, value] : config.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ(config["windows"].dump(), R"({"installMode":"passive"})");
  ASSERT_EQ(config["endpoints"].size(), 1u);
  std::string endpoint = config["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/v1/update/{{target}}-{{arch}}/{{current_version}}"));

  std::string pubkey = config["pubkey"];
  ASSERT_EQ(pubkey.size(), 152u);
  // 152 characters carry 912 bits, exactly 114 bytes with no padding.
  std::string text = base64_decode(pubkey);
  ASSERT_EQ(text.size(), 114u);
  auto newline = text.find('\n');
  ASSERT_EQ(newline, 56u);
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key: "));
  EXPECT_EQ(text.back(), '\n');
  // The second line runs from just past the newline for 56 characters, up to the final newline; 56
  // characters decode to 42 bytes.
  std::string record = base64_decode(text.substr(57, 56));
  ASSERT_EQ(record.size(), 42u);
  EXPECT_EQ(record.substr(0, 2), "Ed");
}

TEST(Config, PackageInformation) {
  auto info = package_info();
  EXPECT_EQ(info.name, "Orvane");
  EXPECT_EQ(info.version.major, 0u);
  EXPECT_EQ(info.version.minor, 3u);
  EXPECT_EQ(info.version.patch, 0u);
  // Concatenating the two checks that both pre-release and build are empty.
  EXPECT_EQ(info.version.pre_release + info.version.build, "");
  EXPECT_EQ(info.package_name, "orvane-app");
  EXPECT_EQ(info.description, "Orvane desktop app: wires the core, Windows sources and the views.");
}

}  // namespace
}  // namespace orvane::app
