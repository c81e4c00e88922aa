#pragma once

// A process-wide cell that is set once and read from any thread afterwards. Used for the
// senders that system callbacks without a context argument must reach.

#include <mutex>
#include <optional>
#include <utility>

namespace orvane {

template <typename T>
class OnceCell {
 public:
  // False (and the value dropped) when the cell was set already.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_.emplace(std::move(value));
    return true;
  }

  // A copy of the value, or none while the cell is empty.
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  bool is_set() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace orvane
