#include "orvane/app/delayed_send.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace orvane::app {

namespace {
// Long enough that a waiting thread wakes rarely, short enough that no sleep call can overflow
// the clock's representation.
constexpr std::uint64_t kMaxChunkMs = 60ull * 60 * 1000;
}  // namespace

void delayed_send(core::CoreMsg msg, std::uint64_t delay_ms, CoreSender sender) {
  using clock = std::chrono::steady_clock;
  std::uint64_t left = delay_ms;
  while (left > 0) {
    const std::uint64_t chunk = std::min(left, kMaxChunkMs);
    const auto start = clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(chunk));
    const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
    const auto slept_ms = static_cast<std::uint64_t>(std::max<long long>(slept.count(), 0));
    left -= std::min(left, slept_ms);
  }
  (void)sender.send(std::move(msg));  // the core is gone: the message is dropped
}

}  // namespace orvane::app
