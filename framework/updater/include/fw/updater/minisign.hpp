#pragma once

// Verification of minisign (Ed25519) signatures, as the updater needs it. Every step fails
// closed: a key or signature that does not parse, a key id that differs, a signature that does
// not verify, or a trusted comment that was changed, all give an error.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fw/result.hpp"

namespace orvane::fw::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The text of a minisign public key: an "untrusted comment:" line and the Base64 of the key
// record, or the Base64 line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// The form the updater's configuration carries: the Base64 of that text.
Result<PublicKey> parse_public_key_base64(std::string_view base64_text);

// Verifies `data` against a minisign signature: the four-line text of a signature file, or the
// Base64 of that text (the form an update manifest carries). Both the prehashed ("ED") and the
// legacy ("Ed") kind are accepted; the global signature over the trusted comment must verify too.
Status verify_signature(const PublicKey& key, std::string_view signature,
                        std::span<const std::uint8_t> data);

// Standard Base64 with padding; an error for any other character or a bad length.
Result<std::string> base64_decode(std::string_view text);

}  // namespace orvane::fw::updater
