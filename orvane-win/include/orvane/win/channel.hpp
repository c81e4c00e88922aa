#pragma once

// The one channel type of the program: unbounded, any number of senders, one receiver.
// The receiver learns when every sender is gone (recv gives none once the queue is drained);
// a sender learns when the receiver is gone (send gives false). Senders are copied freely;
// the receiver moves.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane {

namespace detail {
template <typename T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    attach();
  }
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (or this sender is empty); the value is dropped then.
  bool send(T value) const {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }

  bool connected() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class RecvStatus { value, timeout, disconnected };

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    core_ = std::move(other.core_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a value arrives; none once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return pop(lock);
  }

  // Waits at most `timeout`; `status` tells a time-out from a closed channel.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout,
                            RecvStatus* status = nullptr) {
    std::unique_lock lock(core_->mutex);
    bool woke = core_->ready.wait_for(
        lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (!woke) {
      if (status) *status = RecvStatus::timeout;
      return std::nullopt;
    }
    auto value = pop(lock);
    if (status) *status = value ? RecvStatus::value : RecvStatus::disconnected;
    return value;
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(core_->mutex);
    return pop(lock);
  }

  // Takes a further sender of the same channel (for a receiver that must also schedule).
  Sender<T> sender() const { return Sender<T>(core_); }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (core_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(core_->queue.front()));
    core_->queue.pop_front();
    return value;
  }
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);  // destroyed outside the lock
    }
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <typename T>
Channel<T> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  Sender<T> sender(core);
  return Channel<T>{std::move(sender), Receiver<T>(std::move(core))};
}

}  // namespace orvane
