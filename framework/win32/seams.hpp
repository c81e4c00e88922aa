// The backend's time limits for recovering from the platform's failures, in one place: the
// shipped values are the defaults, and only the backend's own tests change them (there is no
// switch outside the process).
#pragma once

#include <chrono>

#include "backend_common.hpp"

namespace orvane::fw::detail::win32 {

struct Recovery {
  // A page whose renderer failed is reloaded, at most `reloads` times within `reload_window`;
  // one failure more in that time is the end of that web view.
  int reloads = kPageReloads;
  std::chrono::milliseconds reload_window = kPageReloadWindow;
  std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;
  // A tray icon the shell refused (at a busy sign-in NIM_ADD is known to time out) is added again
  // on TaskbarCreated and every `tray_interval`. An icon never yet in place is a stop once
  // `tray_limit` has passed since the first try (by `now`); one in place before is tried again
  // without a limit.
  std::chrono::milliseconds tray_interval{2000};
  std::chrono::milliseconds tray_limit{120000};
  // Test seams: this many adds of a tray icon fail as if the shell had refused them, the count
  // of adds tried, and of icons in place.
  int failing_tray_adds = 0;
  int tray_adds_tried = 0;
  int tray_icons_shown = 0;  // added and not yet deleted
};

// UI thread.
Recovery& recovery();

}  // namespace orvane::fw::detail::win32
