#pragma once

// The Downloads watcher: new names in the Downloads folder, each checked once it has had
// 700 ms to settle, reported as `DownloadDone`.

#include <filesystem>

#include "orvane/core/records.hpp"
#include "orvane/win/channel.hpp"

namespace orvane::win {

using core::DownloadDone;

// The watcher thread body; returns when the folder cannot be opened or read. Every sending
// end it holds is gone shortly after it returns (the settle queue drains first), which ends
// `forward_downloads`.
void downloads_watch(Sender<DownloadDone> sender, std::filesystem::path folder);

}  // namespace orvane::win
