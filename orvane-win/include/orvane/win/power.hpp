#pragma once

// The power watcher: mains/battery readings and wake-ups from sleep, delivered to a hidden
// window of its own thread and passed on through two process-wide senders.

#include "orvane/core/records.hpp"
#include "orvane/win/channel.hpp"
#include "orvane/win/once_cell.hpp"

namespace orvane::win {

using core::PowerStatus;

// The wake-up signal; it carries nothing.
struct ResumeSignal {
  bool operator==(const ResumeSignal&) const = default;
};

OnceCell<Sender<PowerStatus>>& power_sender();
OnceCell<Sender<ResumeSignal>>& resume_sender();

// Reads the power status and sends one reading through `power_sender` (when set).
void read_power_status();

// The power thread body. Returns only when its message loop ends or its window cannot be
// created (Linux: at once, having reported nothing).
void power_watch();

}  // namespace orvane::win
