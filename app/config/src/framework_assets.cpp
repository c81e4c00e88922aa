/*
 * Adapts an AssetTable to the framework's Assets interface: each lookup decodes the stored stream
 * afresh and copies the text into fw::Bytes, while script hashes pass straight through.
 */
#include "orvane/app/assets.hpp"
#include "orvane/app/context.hpp"

namespace orvane::app {

namespace {

class TableAssets final : public fw::Assets {
 public:
  explicit TableAssets(const AssetTable& table) : table_(table) {}

  std::optional<fw::Bytes> get(std::string_view path) const override {
    auto bytes = table_.get(path);
    if (!bytes) return std::nullopt;
    return fw::Bytes(bytes->begin(), bytes->end());
  }

  std::vector<std::string> script_hashes(std::string_view page_path) const override {
    return table_.script_hashes(page_path);
  }

 private:
  AssetTable table_;  // a view of constant data: copying it is cheap
};

}  // namespace

std::shared_ptr<const fw::Assets> assets_for_framework(const AssetTable& table) {
  return std::make_shared<TableAssets>(table);
}

}  // namespace orvane::app
