#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "orvane/core/msg.hpp"
#include "orvane/core/state.hpp"
#include "orvane/win/channel.hpp"
#include "orvane/win/thread.hpp"

namespace orvane::app {

using CoreSender = Sender<core::CoreMsg>;
using CoreReceiver = Receiver<core::CoreMsg>;

// The core's scheduled messages, all carried by one thread: a queue ordered by deadline (equal
// deadlines in the order they were scheduled) that sends each message into the core channel
// when its time is up. A send that fails because the core is gone drops the message. Waits go
// in bounded steps measured on the steady clock, so a delay too long for one wait (a countdown
// of years) waits as asked instead of overflowing into an immediate send.
class DelayedSends {
 public:
  explicit DelayedSends(CoreSender sender);
  // Drops what is still queued and waits for the thread, which lets go of its sender.
  ~DelayedSends();
  DelayedSends(const DelayedSends&) = delete;
  DelayedSends& operator=(const DelayedSends&) = delete;

  void schedule(core::CoreMsg msg, std::uint64_t delay_ms);
  // Removes every queued message for which `gone` holds.
  void drop_if(const std::function<bool(const core::CoreMsg&)>& gone);
  std::size_t queued() const;

 private:
  struct Entry {
    std::chrono::steady_clock::time_point due;  // saturated, never wrapped
    std::uint64_t order;                        // ties go in the order scheduled
    core::CoreMsg msg;
  };
  void run();

  CoreSender sender_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> heap_;  // a min-heap on (due, order)
  std::uint64_t next_order_ = 0;
  bool stopping_ = false;
  JoinedThread thread_;  // last: started once everything it uses exists
};

// Whether a scheduled message can still act on `state`: one carrying a counter acts only while
// the counter holds its value, and counters only move on, so once it differs the message is
// superseded or cancelled for good. Messages without a counter always can.
bool still_due(const core::CoreMsg& msg, const core::CoreState& state);

}  // namespace orvane::app
