#pragma once

// The foreground full-screen watcher: is the foreground window covering the glorn's
// monitor? The result reaches the core through `fullscreen_sender` and `forward_fullscreen`.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/win/channel.hpp"

namespace orvane::win {

// The device name of the glorn's monitor as the setting `monitor` holds it (none: the
// primary monitor). `apply_settings` replaces it and then runs the test again.
void set_glorn_monitor_name(std::optional<std::string> name);
std::optional<std::string> glorn_monitor_name();

// The sending end of the full-screen channel and the last value sent, behind one lock. The
// test is computed and reported under that lock, so two concurrent runs can never leave a
// stale result as the last one sent.
class FullscreenReporter {
 public:
  // False (and the offered sender dropped) when a sender is installed already.
  bool install(Sender<bool> sender);

  // Runs `test`; once a sender is installed, sends the result when it differs from the last
  // one sent (the first result is always sent). Before installation the result is dropped.
  void run(const std::function<bool()>& test);

 private:
  std::mutex mutex_;
  std::optional<Sender<bool>> sender_;
  std::optional<bool> last_;
};

// The process-wide reporter.
FullscreenReporter& fullscreen_sender();

// Runs the full-screen test and reports a changed result; callable from any thread.
void fullscreen_on_glorn_monitor();

// The foreground thread body: subscribes to foreground and location changes and re-runs the
// test on each. Returns only when its message loop ends (Linux: at once, having reported
// nothing).
void foreground_watch();

}  // namespace orvane::win
