#pragma once

// The core thread: one step per message, then its effects in list order.

#include <memory>

#include "fw/app.hpp"
#include "orvane/core/msg.hpp"
#include "orvane/core/state.hpp"
#include "orvane/shell/state.hpp"
#include "orvane/win/channel.hpp"

namespace orvane::app {

// Starts the detached core thread; it owns `state` from here on.
void start_core_thread(fw::App app, core::CoreState state, Receiver<core::CoreMsg> receiver,
                       Sender<core::CoreMsg> own_sender,
                       std::shared_ptr<Guarded<core::Snapshot>> latest_snapshot);

// The StoreTimer effect's new state.json: none when nothing changes.
std::optional<std::string> state_file_with_timer(const std::optional<std::string>& stored,
                                                 const std::optional<core::Timer>& timer);

}  // namespace orvane::app
