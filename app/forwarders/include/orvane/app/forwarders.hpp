#pragma once

// One thread per Windows source channel: it turns each record into its CoreMsg and sends it
// into the core channel. A failed send drops that record; the thread ends only when every
// sender of its source is gone. Each body is started once (detached) by start-up.

#include <optional>
#include <utility>

#include "orvane/core/msg.hpp"
#include "orvane/win/channel.hpp"
#include "orvane/win/media.hpp"
#include "orvane/win/power.hpp"

namespace orvane::app {

using core::CoreMsg;

// The loop all six share. `wrap` takes the record by value and gives the CoreMsg.
template <typename T, typename Wrap>
void forward(Receiver<T> source, Sender<CoreMsg> core, Wrap wrap) {
  while (std::optional<T> record = source.recv()) {
    core.send(wrap(std::move(*record)));
  }
}

void forward_fullscreen(Receiver<bool> source, Sender<CoreMsg> core);
void forward_power(Receiver<core::PowerStatus> source, Sender<CoreMsg> core);
void forward_resume(Receiver<win::ResumeSignal> source, Sender<CoreMsg> core);
void forward_downloads(Receiver<core::DownloadDone> source, Sender<CoreMsg> core);
void forward_privacy(Receiver<core::PrivacyApps> source, Sender<CoreMsg> core);
void forward_media(Receiver<win::MediaRecord> source, Sender<CoreMsg> core);

}  // namespace orvane::app
