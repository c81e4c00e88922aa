#pragma once

// The application context that the framework's builder consumes: identity, policy, the updater's
// configuration, the default window icon, package information, the pages' files and which
// windows may call the framework's own commands.

#include <memory>

#include "fw/context.hpp"

namespace orvane::app {

class AssetTable;

// Runs once at start-up on a thread of its own (it reads the program's icon resource).
fw::Context build_context(std::shared_ptr<const fw::Assets> assets);

// A table of files behind the framework's Assets interface.
std::shared_ptr<const fw::Assets> assets_for_framework(const AssetTable& table);

}  // namespace orvane::app
