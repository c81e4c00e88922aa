#pragma once

// The views' files built into the program: each stored as one Brotli stream and decoded only
// when a page asks for it, plus the hashes of the three module scripts that the pages' policy
// allows.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

struct StoredAsset {
  std::string_view path;    // "/glorn.html", "/assets/..."
  std::string_view stored;  // one complete Brotli stream
};

class AssetTable {
 public:
  // `files` sorted by path, byte for byte.
  AssetTable(std::span<const StoredAsset> files, std::span<const std::string_view> global_hashes);

  // The table compiled into the program from the built views.
  static AssetTable builtin();

  void prepare() const {}

  // The plain bytes of the file at exactly this path (case included); none for an unknown path
  // or a stream that does not decode.
  std::optional<std::string> get(std::string_view path) const;

  // Every path with its stored (undecoded) bytes.
  std::span<const StoredAsset> files() const { return files_; }

  // The page's own hashes (none for either page), then the three global script hashes.
  std::vector<std::string> script_hashes(std::string_view page) const;

 private:
  std::span<const StoredAsset> files_;
  std::span<const std::string_view> global_hashes_;
};

// Decodes one complete Brotli stream; none when it is malformed or truncated.
std::optional<std::string> brotli_decode(std::string_view stream);

}  // namespace orvane::app
