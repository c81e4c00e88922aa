#pragma once

#include <cstdint>

#include "orvane/core/msg.hpp"
#include "orvane/win/channel.hpp"

namespace orvane::app {

using CoreSender = Sender<core::CoreMsg>;
using CoreReceiver = Receiver<core::CoreMsg>;

// The body of one scheduling thread: sleeps `delay_ms`, then sends `msg`; a send that fails
// because the core is gone drops the message. The sleep goes in bounded chunks measured on the
// steady clock, so a delay too long for one sleep call (a countdown of years) waits as asked
// instead of overflowing into an immediate send.
void delayed_send(core::CoreMsg msg, std::uint64_t delay_ms, CoreSender sender);

}  // namespace orvane::app
