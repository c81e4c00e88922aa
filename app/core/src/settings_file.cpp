#include "orvane/app/settings_file.hpp"

#include "orvane/app/files.hpp"
#include "orvane/core/settings_json.hpp"

namespace orvane::app {

std::optional<std::filesystem::path> settings_path(
    const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return std::nullopt;
  return *data_dir / "settings.json";
}

core::Settings load_settings(const std::optional<std::filesystem::path>& data_dir) {
  const auto path = settings_path(data_dir);
  if (!path) return core::Settings{};
  // A file that cannot be read counts as missing: the defaults, and the next change writes it.
  const FileText file = read_file_text(*path);
  if (file.kind != FileText::Kind::ok) return core::Settings{};
  return core::read_settings_text(file.text);
}

Status store_settings_file(const std::filesystem::path& data_dir, const core::Settings& settings) {
  return write_file_atomic(data_dir / "settings.json", core::settings_pretty_json(settings));
}

}  // namespace orvane::app
