/*
 * Checks minisign signatures on update packages and reads minisign public keys, each given either
 * as the file's text or as the Base64 of that text. verify_signature decodes the four-line
 * signature and checks its algorithm and key id. It hashes the package with BLAKE2b-512 for "ED",
 * or passes it whole for "Ed". It then calls ed25519_verify twice: once on the package, and once
 * on the global signature over the file signature and the trusted comment. init_gcrypt must run
 * before any libgcrypt call.
 */
#include "fw/updater/minisign.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace orvane::fw::updater {

namespace {

// libgcrypt must be marked initialized before its other functions are used; std::call_once makes
// this happen exactly once, even when several threads verify at the same time.
void init_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// Splits into lines, dropping one trailing line feed and any carriage returns before them.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Example: "a\r\nb\n" gives "a" and "b", "a\n\n" gives "a" and "", and empty text gives no
  // lines, so a file's final line feed adds no line to the counts that callers check.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Ed25519 verification (RFC 8032, cofactorless: [S]B - [h]A must encode to R) on libgcrypt's
// curve arithmetic. Its signature API cannot take a message of more than 64 KiB - the length of
// one S-expression token is 16 bits - and the legacy signature covers the whole package, so the
// hash of R, A and the message is computed here, streaming.
struct Mpi {
  // Frees its handle when it leaves scope, so each early return in ed25519_verify releases what
  // was made so far.
  gcry_mpi_t v = nullptr;
  ~Mpi() { gcry_mpi_release(v); }
};
struct Point {
  gcry_mpi_point_t v = nullptr;
  ~Point() { gcry_mpi_point_release(v); }
};

// A 32- or 64-byte little-endian number.
gcry_mpi_t from_little_endian(const std::uint8_t* bytes, std::size_t size) {
  // GCRYMPI_FMT_USG reads big-endian bytes, hence the reversed copy; a scan error yields nullptr,
  // which every caller checks.
  std::vector<std::uint8_t> big(bytes, bytes + size);
  std::reverse(big.begin(), big.end());
  gcry_mpi_t out = nullptr;
  if (gcry_mpi_scan(&out, GCRYMPI_FMT_USG, big.data(), big.size(), nullptr) != 0) return nullptr;
  return out;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig,
                    std::span<const std::uint8_t> message) {
  init_gcrypt();
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, nullptr, "Ed25519") != 0) return false;
  struct CtxGuard {
    gcry_ctx_t c;
    ~CtxGuard() { gcry_ctx_release(c); }
  } guard{ctx};

  Mpi order{gcry_mpi_ec_get_mpi("n", ctx, 1)};
  Point base{gcry_mpi_ec_get_point("g", ctx, 1)};
  if (!order.v || !base.v) return false;

  // S must be below the group order (no malleable signatures).
  Mpi s{from_little_endian(sig + 32, 32)};
  if (!s.v || gcry_mpi_cmp(s.v, order.v) >= 0) return false;

  // A, the public key, as a point.
  Mpi encoded_a{gcry_mpi_set_opaque_copy(nullptr, key.data(), 256)};
  // The key enters as an opaque 256-bit Ed25519 encoding; a key that does not decode to a point on
  // the curve is refused before any arithmetic.
  Point a{gcry_mpi_point_new(0)};
  if (gcry_mpi_ec_decode_point(a.v, encoded_a.v, ctx) != 0) return false;
  if (!gcry_mpi_ec_curve_point(a.v, ctx)) return false;

  // h = SHA-512(R || A || M) mod n
  gcry_md_hd_t md = nullptr;
  // The hash is streamed in three writes, so a package of any size is hashed; the 64-byte digest
  // is then read little-endian and reduced mod n.
  if (gcry_md_open(&md, GCRY_MD_SHA512, 0) != 0) return false;
  gcry_md_write(md, sig, 32);
  gcry_md_write(md, key.data(), 32);
  gcry_md_write(md, message.data(), message.size());
  Mpi h{from_little_endian(gcry_md_read(md, GCRY_MD_SHA512), 64)};
  gcry_md_close(md);
  if (!h.v) return false;
  gcry_mpi_mod(h.v, h.v, order.v);

  // [S]B - [h]A
  Point sb{gcry_mpi_point_new(0)}, ha{gcry_mpi_point_new(0)}, r{gcry_mpi_point_new(0)};
  // sig holds R in bytes 0-31 and S in bytes 32-63; for a genuine signature [S]B equals R + [h]A,
  // so this difference is R, whose encoding is compared with sig below.
  gcry_mpi_ec_mul(sb.v, s.v, base.v, ctx);
  gcry_mpi_ec_mul(ha.v, h.v, a.v, ctx);
  gcry_mpi_ec_sub(r.v, sb.v, ha.v, ctx);

  Mpi x{gcry_mpi_new(0)}, y{gcry_mpi_new(0)};
  if (gcry_mpi_ec_get_affine(x.v, y.v, r.v, ctx) != 0) return false;
  // Encode: y little-endian, the low bit of x in the top bit.
  std::uint8_t big[32] = {};
  std::size_t written = 0;
  // gcry_mpi_print writes only the bytes y needs, big-endian, and the loop reverses them into the
  // low end of encoded. Example: a y needing 31 bytes gives written 31 and fills encoded[0..30],
  // while encoded[31] stays 0 until the x bit is set.
  if (gcry_mpi_print(GCRYMPI_FMT_USG, big, sizeof big, &written, y.v) != 0) return false;
  std::uint8_t encoded[32] = {};
  for (std::size_t i = 0; i < written; ++i) encoded[i] = big[written - 1 - i];
  if (gcry_mpi_test_bit(x.v, 0)) encoded[31] |= 0x80;
  return std::memcmp(encoded, sig, 32) == 0;
}

}  // namespace

// Strict decoding: the length must be a multiple of four, no whitespace is allowed, and '=' may
// appear only at the end. Example "aGk=": the values 26, 6 and 36 plus one pad give n = 6842624,
// whose top bytes 104 and 105 are "hi"; the single pad drops the third byte.
Result<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return failure("invalid Base64 length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // '=' is accepted only at index 2 or 3 of the final group, and once one is seen nothing else
      // may follow it, so "AB=C" is refused.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++padding;
      } else if (padding > 0 || (v[j] = value(c)) < 0) {
        return failure("invalid Base64 character");
      }
    }
    unsigned n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (padding < 2) out.push_back(static_cast<char>(n >> 8 & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  // A .pub file is a comment line followed by the key line; a bare key line is also accepted. The
  // 42-byte record is "Ed", an 8-byte key id, then the 32-byte key.
  auto lines = lines_of(text);
  std::string_view encoded;
  if (lines.size() == 2 && lines[0].starts_with("untrusted comment:"))
    encoded = lines[1];
  else if (lines.size() == 1)
    encoded = lines[0];
  else
    return failure("the public key is not a minisign public key");
  auto record = base64_decode(encoded);
  if (!record || record->size() != 42 || record->compare(0, 2, "Ed") != 0)
    return failure("the public key is not a minisign Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), record->data() + 2, 8);
  std::memcpy(key.key.data(), record->data() + 10, 32);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64_text) {
  auto text = base64_decode(base64_text);
  if (!text) return failure("the public key is not Base64");
  return parse_public_key(*text);
}

Status verify_signature(const PublicKey& key, std::string_view signature,
                        std::span<const std::uint8_t> data) {
  std::string decoded;
  // decoded keeps the text of the Base64 form alive, because signature becomes a view into it.
  if (!signature.starts_with("untrusted comment:")) {
    auto text = base64_decode(signature);
    if (!text) return Status::failure("the signature is not Base64");
    decoded = std::move(*text);
    signature = decoded;
  }
  auto lines = lines_of(signature);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  // lines[0] is the untrusted comment, lines[1] the 74-byte record (two algorithm letters, an
  // 8-byte key id and a 64-byte signature), lines[2] the trusted comment, and lines[3] the global
  // signature.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(trusted_prefix))
    return Status::failure("the signature is not a minisign signature");

  auto record = base64_decode(lines[1]);
  if (!record || record->size() != 74) return Status::failure("the signature record is malformed");
  std::string_view algorithm(record->data(), 2);
  bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed")
    return Status::failure("the signature uses an unknown algorithm");
  if (std::memcmp(record->data() + 2, key.key_id.data(), 8) != 0)
    return Status::failure("the signature was made with another key");
  const auto* sig = reinterpret_cast<const std::uint8_t*>(record->data() + 10);

  std::vector<std::uint8_t> digest;
  std::span<const std::uint8_t> message = data;
  // For "ED" the signed message is the package's 64-byte BLAKE2b-512 digest, not the package
  // itself.
  if (prehashed) {
    init_gcrypt();
    digest.resize(64);
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
    message = digest;
  }
  if (!ed25519_verify(key.key, sig, message))
    return Status::failure("the signature does not match the package");

  // The global signature covers the file signature and the trusted comment, so neither can be
  // swapped for another.
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return Status::failure("the global signature is malformed");
  std::string_view comment = lines[2].substr(trusted_prefix.size());
  // The global message is the 64 signature bytes followed by the trusted comment without its
  // "trusted comment: " prefix.
  std::vector<std::uint8_t> signed_part(sig, sig + 64);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key.key, reinterpret_cast<const std::uint8_t*>(global->data()), signed_part))
    return Status::failure("the trusted comment does not match its signature");
  return Status::success();
}

}  // namespace orvane::fw::updater
