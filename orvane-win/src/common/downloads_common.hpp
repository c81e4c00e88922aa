#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "common/rules.hpp"

namespace orvane::win {

// Platform parts of the Downloads watcher.

// Opens the folder and hands every batch of name changes to `on_changes` until the folder
// cannot be opened or read any more; then returns.
void watch_folder(const std::filesystem::path& folder,
                  const std::function<void(const std::vector<DirChange>&)>& on_changes);

// The size of a settled download: a regular file (links followed) larger than 0 bytes that
// can be opened for reading while others write or delete it; none otherwise.
std::optional<std::uint64_t> settled_size(const std::filesystem::path& path);

}  // namespace orvane::win
