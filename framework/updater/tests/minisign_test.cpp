// Signatures made by the minisign tool itself with a key pair made for this run, and checked
// against our verdict and the tool's own.
#include "fw/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support.hpp"

namespace orvane::fw::updater {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

class Minisign : public ::testing::Test {
 protected:
  // Two key pairs are made, with -W giving keys that have no password. The package is over 100000
  // bytes, past the 64 KiB a libgcrypt signature call takes, so legacy signatures exercise the
  // streaming hash.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("orvane-minisign-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (auto name : {"release", "other"}) {
      ASSERT_EQ(sh(std::string(ORVANE_MINISIGN) + " -G -W -p " + quoted(dir_ / name) + ".pub -s " +
                   quoted(dir_ / name) + ".key"),
                0);
    }
    write(dir_ / "package", std::string(100000, 'x') + "installer bytes");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The signature file's name joins the file, the mode and the key, so each signing writes its own
  // file. -l makes a legacy signature, and -t sets the trusted comment "orvane 0.3.1" that the
  // edited-comment case rewrites.
  static std::string sign(const std::string& key, const fs::path& file, bool legacy) {
    fs::path sig =
        dir_ / (file.filename().string() + (legacy ? ".legacy" : ".prehashed") + "." + key);
    EXPECT_EQ(
        sh(std::string(ORVANE_MINISIGN) + " -S " + (legacy ? "-l " : "") + "-s " +
           quoted(dir_ / key) + ".key -t 'orvane 0.3.1' -x " + quoted(sig) + " -m " + quoted(file)),
        0);
    return read(sig);
  }

  // Writes sig to check.sig and asks the tool to verify it; exit status 0 means the tool accepts
  // it.
  static bool minisign_agrees(const std::string& pub, const fs::path& file,
                              const std::string& sig) {
    write(dir_ / "check.sig", sig);
    return sh(std::string(ORVANE_MINISIGN) + " -V -q -p " + quoted(dir_ / pub) + ".pub -x " +
              quoted(dir_ / "check.sig") + " -m " + quoted(file)) == 0;
  }

  // Base64-encodes the whole .pub file, the form the configuration's "pubkey" carries, so
  // parse_public_key_base64 is exercised along the way.
  static PublicKey key(const std::string& name) {
    auto key = parse_public_key_base64(base64(read(dir_ / (name + ".pub"))));
    EXPECT_TRUE(key) << key.error();
    return *key;
  }

  static std::vector<std::uint8_t> bytes(const fs::path& p) {
    std::string s = read(p);
    return {s.begin(), s.end()};
  }

  static inline fs::path dir_;
};

TEST_F(Minisign, VerdictsAgreeWithTheToolOnEveryCase) {
  auto package = bytes(dir_ / "package");
  std::string prehashed = sign("release", dir_ / "package", false);
  std::string legacy = sign("release", dir_ / "package", true);
  std::string by_other = sign("other", dir_ / "package", false);

  auto flipped = package;
  // One bit changes while the length stays the same, so only the signature check can tell the
  // files apart.
  flipped[500] ^= 1;
  write(dir_ / "flipped", std::string(flipped.begin(), flipped.end()));

  std::string edited_comment = prehashed;
  // 12 is the length of "orvane 0.3.1". The file signature still matches, so only the global
  // signature over the trusted comment can fail.
  edited_comment.replace(edited_comment.find("orvane 0.3.1"), 12, "orvane 9.9.9");

  struct Case {
    const char* name;
    std::string signature;
    fs::path file;
    bool good;
  } cases[] = {
      {"prehashed", prehashed, dir_ / "package", true},
      {"legacy", legacy, dir_ / "package", true},
      {"flipped package byte", prehashed, dir_ / "flipped", false},
      {"flipped package byte, legacy", legacy, dir_ / "flipped", false},
      {"another key", by_other, dir_ / "package", false},
      {"edited trusted comment", edited_comment, dir_ / "package", false},
  };
  PublicKey release = key("release");
  // Each case is checked three ways: our verdict on the signature text, the tool's verdict, and
  // our verdict on its Base64; all three must equal good.
  for (auto& c : cases) {
    auto data = bytes(c.file);
    auto ours = verify_signature(release, c.signature, data);
    EXPECT_EQ(ours.ok(), c.good) << c.name << ": " << ours.error();
    EXPECT_EQ(minisign_agrees("release", c.file, c.signature), c.good) << c.name;
    // The manifest form: the Base64 of the signature file.
    EXPECT_EQ(verify_signature(release, base64(c.signature), data).ok(), c.good) << c.name;
  }
}

TEST_F(Minisign, MalformedInputIsRefused) {
  auto package = bytes(dir_ / "package");
  std::string good = sign("release", dir_ / "package", false);
  PublicKey release = key("release");
  // Returns line n, counting from 0, of the good signature.
  auto line = [&](int n) {
    std::istringstream in(good);
    std::string l;
    for (int i = 0; i <= n; ++i) std::getline(in, l);
    return l;
  };
  // Each of these breaks one part of an otherwise valid file: a record that is not Base64, a
  // record of 7 bytes instead of 74, and a missing global signature line.
  std::string not_base64 =
      line(0) + "\n" + "!!not base64!!" + "\n" + line(2) + "\n" + line(3) + "\n";
  std::string short_record =
      line(0) + "\n" + base64("EDshort") + "\n" + line(2) + "\n" + line(3) + "\n";
  std::string no_global = line(0) + "\n" + line(1) + "\n" + line(2) + "\n";
  // Empty text decodes to no lines, "%%%%" is not Base64, and a lone comment line gives one line
  // instead of four.
  for (const std::string& sig : {not_base64, short_record, no_global, std::string(),
                                 std::string("%%%%"), base64("untrusted comment: x\n")})
    EXPECT_FALSE(verify_signature(release, sig, package).ok()) << sig;

  // "" has no line, the two-line text's key decodes to 2 bytes instead of 42, and the last is 17
  // characters, not a multiple of four.
  for (auto text : {"", "untrusted comment: x\nRWQ=\n", "not base64 at all"})
    EXPECT_FALSE(parse_public_key(text)) << text;
  EXPECT_FALSE(parse_public_key_base64("%%%"));
}

// Refused in turn: 7 characters, a '=' in the first group, a '*', and a '=' at index 1 of a group.
TEST(Base64, DecodesAndRefusesBadInput) {
  EXPECT_EQ(*base64_decode("aGVsbG8="), "hello");
  EXPECT_EQ(*base64_decode("aGk="), "hi");
  EXPECT_EQ(*base64_decode(""), "");
  for (auto bad : {"aGVsbG8", "aG=sbG8=", "aGVs*G8=", "a==="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace orvane::fw::updater
