#pragma once

// settings.json in the application data folder.

#include <filesystem>
#include <optional>

#include "orvane/core/result.hpp"
#include "orvane/core/settings.hpp"

namespace orvane::app {

// The path of settings.json in `data_dir`; none without a data folder.
std::optional<std::filesystem::path> settings_path(
    const std::optional<std::filesystem::path>& data_dir);

// Start-up load; never fails. No data folder, a missing or unreadable file, text that is not
// UTF-8 or that does not read as settings: all defaults (the file is left as it is).
core::Settings load_settings(const std::optional<std::filesystem::path>& data_dir);

// Writes the pretty form through settings.json.tmp.
Status store_settings_file(const std::filesystem::path& data_dir, const core::Settings& settings);

}  // namespace orvane::app
