#include <mutex>

#include "orvane/win/foreground.hpp"

namespace orvane::win {

namespace {
std::mutex name_mutex;
std::optional<std::string> name_value;
}  // namespace

void set_glorn_monitor_name(std::optional<std::string> name) {
  std::lock_guard lock(name_mutex);
  name_value.swap(name);
}

std::optional<std::string> glorn_monitor_name() {
  std::lock_guard lock(name_mutex);
  return name_value;
}

bool FullscreenReporter::install(Sender<bool> sender) {
  std::lock_guard lock(mutex_);
  if (sender_) return false;
  sender_.emplace(std::move(sender));
  return true;
}

void FullscreenReporter::run(const std::function<bool()>& test) {
  // The test runs under the lock too: a run that started earlier can never report after a
  // later one and leave its stale result as the last one sent.
  std::lock_guard lock(mutex_);
  bool result = test();
  if (!sender_ || last_ == result) return;
  last_ = result;
  sender_->send(result);
}

FullscreenReporter& fullscreen_sender() {
  static FullscreenReporter reporter;
  return reporter;
}

}  // namespace orvane::win
