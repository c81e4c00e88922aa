#pragma once

// The records that start-up registers in the framework's managed state, and the lock-guarded
// cell they are built from. Each field has a lock of its own, held only for a copy or a store.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/app/core_loop.hpp"
#include "orvane/app/updates.hpp"
#include "orvane/core/msg.hpp"
#include "orvane/core/settings.hpp"
#include "orvane/core/snapshot.hpp"
#include "orvane/shell/pointer_tick.hpp"
#include "orvane/win/channel.hpp"
#include "orvane/win/media.hpp"
#include "orvane/win/monitors.hpp"
#include "orvane/win/thread.hpp"

namespace orvane::app {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `fn` on the value under the lock; for the few places that compare and store at once.
  template <typename F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// spawn_detached takes a std::function, which must be copyable; thread bodies that own a
// Receiver are move-only, so they travel behind a shared pointer.
template <typename F>
void spawn_owned(F&& body) {
  auto owned = std::make_shared<std::decay_t<F>>(std::forward<F>(body));
  spawn_detached([owned] { (*owned)(); });
}

struct Shared {
  std::shared_ptr<std::atomic<bool>> hooks_enabled;
  Guarded<win::MonitorRect> monitor_rect;
  Guarded<std::optional<GlornSize>> glorn_size;
  Guarded<std::optional<std::string>> monitor_name;
  // Held for the whole of apply_settings, so two calls never interleave.
  std::mutex settings_mutex;
  std::optional<core::Settings> settings;  // guarded by settings_mutex
  Guarded<bool> hover_mode;

  std::optional<core::Settings> settings_copy() {
    std::lock_guard lock(settings_mutex);
    return settings;
  }
};

struct CoreHandle {
  Sender<core::CoreMsg> tx;
  std::shared_ptr<LatestSnapshot> latest_snapshot;
  std::mutex greeted_mutex;
  bool greeted = false;                     // guarded by greeted_mutex
  std::condition_variable greeted_changed;  // told when greeted turns true

  // Until the glorn view has called view_ready (true) or `limit` passed (false). view_ready holds
  // the lock until it has sent ViewReady, so a message sent after a true answer follows it.
  bool wait_greeted(std::chrono::milliseconds limit) {
    std::unique_lock lock(greeted_mutex);
    return greeted_changed.wait_for(lock, limit, [this] { return greeted; });
  }
};

// The downloaded update waiting to be installed: the updater's record (install verifies the
// package against it again) and the package's bytes.
struct Ready {
  Guarded<std::optional<WaitingUpdate>> pending;
};

// What the update task starts from: the settings loaded at start-up (its first cycle decides
// with their `auto_update`) and its sending end of the core channel.
struct UpdateStart {
  core::Settings loaded;
  Sender<core::CoreMsg> tx;
};

struct MediaCommandSender {
  Sender<win::MediaSignal> tx;
};

}  // namespace orvane::app
