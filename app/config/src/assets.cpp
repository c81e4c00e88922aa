/*
 * Keeps the built-in files as a path-sorted span of Brotli streams and decodes one on each lookup:
 * get binary-searches the span for an exact path and hands the stored bytes to brotli_decode,
 * which rebuilds the plain text in rounds of 16384 bytes. The table owns nothing: it is two spans
 * over arrays, and the arrays that builtin points it at have static storage, so its copies stay
 * valid for the life of the program.
 */
#include "orvane/app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace orvane::app {

namespace builtin_assets {
extern const StoredAsset files[];
extern const std::size_t file_count;
extern const std::string_view global_script_hashes[];
extern const std::size_t global_script_hash_count;
}  // namespace builtin_assets

AssetTable::AssetTable(std::span<const StoredAsset> files,
                       std::span<const std::string_view> global_hashes)
    : files_(files), global_hashes_(global_hashes) {}

AssetTable AssetTable::builtin() {
  return AssetTable(
      {builtin_assets::files, builtin_assets::file_count},
      {builtin_assets::global_script_hashes, builtin_assets::global_script_hash_count});
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  // lower_bound needs files_ sorted by this same comparison; it yields the first entry not below
  // path, so "/settings" lands on "/settings.html" and the equality check then rejects it.
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const StoredAsset& a, std::string_view p) { return a.path < p; });
  if (it == files_.end() || it->path != path) return std::nullopt;
  return brotli_decode(it->stored);
}

std::vector<std::string> AssetTable::script_hashes(std::string_view) const {
  // Neither page has hashes of its own.
  return {global_hashes_.begin(), global_hashes_.end()};
}

std::optional<std::string> brotli_decode(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t available_in = stream.size();
  char buffer[16384];
  for (;;) {
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    std::size_t available_out = sizeof buffer;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    // The bytes this round wrote are kept before the result is looked at; NEEDS_MORE_OUTPUT means
    // the buffer filled, and the next round refills it from its start.
    out.append(buffer, sizeof buffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean it is not the stream we stored.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace orvane::app
