// Small pieces both backends need alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "fw/window.hpp"

namespace orvane::fw::detail {

class AppCore;

// 32 hex digits from the system's random source: the token our page facilities sign their
// messages with.
std::string random_token();

// Whether `s` may go into a response header as a name (`name` true) or a value. Headers from a
// scheme handler that fail this are left out rather than trusted.
bool header_text_ok(const std::string& s, bool name);

// A page whose web process failed comes back by reloading; a page that keeps failing is not
// reloaded for ever: at most `kPageReloads` reloads within `kPageReloadWindow`, and one failure
// more in that time is the end of that web view.
inline constexpr int kPageReloads = 3;
inline constexpr std::chrono::milliseconds kPageReloadWindow{60000};

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether the page may be reloaded once more at `now`; a reload allowed is counted.
  bool take(Clock::time_point now, int reloads, std::chrono::milliseconds window);
  void clear() { reloads_.clear(); }
  // "the web view's page process failed N times within S s", for the failure past the limit.
  std::string past_limit_text(std::chrono::milliseconds window) const;

 private:
  std::deque<Clock::time_point> reloads_;
};

// The web view of a window is gone for good: the end of a required window is the program's
// stop, any other's end is said on standard error.
void report_lost_window(AppCore& core, const WindowOptions& options, const std::string& text);

}  // namespace orvane::fw::detail
