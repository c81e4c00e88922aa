#include "orvane/app/delayed_send.hpp"

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

namespace orvane::app {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough that the waiting thread wakes rarely, short enough that no wait call can
// overflow the clock's representation.
constexpr auto kMaxWait = std::chrono::hours(1);

// std::push_heap keeps the greatest first: "later" is the greater.
bool later(const auto& a, const auto& b) {
  return a.due != b.due ? a.due > b.due : a.order > b.order;
}

}  // namespace

DelayedSends::DelayedSends(CoreSender sender)
    : sender_(std::move(sender)), thread_([this] { run(); }) {}

DelayedSends::~DelayedSends() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    heap_.clear();
  }
  changed_.notify_all();
  // thread_ is joined by its own destructor, before the members it uses go.
}

void DelayedSends::schedule(core::CoreMsg msg, std::uint64_t delay_ms) {
  const auto now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  const auto due = delay_ms >= static_cast<std::uint64_t>(room.count())
                       ? Clock::time_point::max()
                       : now + std::chrono::milliseconds(delay_ms);
  {
    std::lock_guard lock(mutex_);
    heap_.push_back(Entry{due, next_order_++, std::move(msg)});
    std::push_heap(heap_.begin(), heap_.end(), later<Entry, Entry>);
  }
  changed_.notify_all();
}

void DelayedSends::drop_if(const std::function<bool(const core::CoreMsg&)>& gone) {
  std::lock_guard lock(mutex_);
  const auto end =
      std::remove_if(heap_.begin(), heap_.end(), [&](const Entry& e) { return gone(e.msg); });
  if (end == heap_.end()) return;
  heap_.erase(end, heap_.end());
  std::make_heap(heap_.begin(), heap_.end(), later<Entry, Entry>);
  // The earliest deadline can only have moved later: the thread finds that out when it wakes.
}

std::size_t DelayedSends::queued() const {
  std::lock_guard lock(mutex_);
  return heap_.size();
}

void DelayedSends::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (heap_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto now = Clock::now();
    const auto due = heap_.front().due;
    if (due > now) {
      changed_.wait_for(lock, std::min<Clock::duration>(due - now, kMaxWait));
      continue;
    }
    std::pop_heap(heap_.begin(), heap_.end(), later<Entry, Entry>);
    core::CoreMsg msg = std::move(heap_.back().msg);
    heap_.pop_back();
    // The channel never blocks a sender; no lock of ours is held while it takes the message.
    lock.unlock();
    (void)sender_.send(std::move(msg));  // the core is gone: the message is dropped
    lock.lock();
  }
}

bool still_due(const core::CoreMsg& msg, const core::CoreState& state) {
  return std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, core::msg::MomentDue>) return m.seq == state.moment_seq;
        if constexpr (std::is_same_v<M, core::msg::TimerDue>) return m.gen == state.timer_gen;
        if constexpr (std::is_same_v<M, core::msg::StatsTick>) return m.gen == state.stats_gen;
        if constexpr (std::is_same_v<M, core::msg::PrivacyClear>) return m.seq == state.privacy_seq;
        return true;
      },
      msg);
}

}  // namespace orvane::app
