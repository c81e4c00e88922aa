#pragma once

// The microphone and camera watcher: which applications capture audio or video.

#include "orvane/core/records.hpp"
#include "orvane/win/channel.hpp"

namespace orvane::win {

using core::PrivacyApps;

// The thread body. Sends a record whenever a label list changed (the first always); writes
// "orvane: mic/camera watch unavailable: <error>" and returns when the platform services
// cannot be started (Linux: returns at once, having reported nothing).
void privacy_watch(Sender<PrivacyApps> sender);

}  // namespace orvane::win
