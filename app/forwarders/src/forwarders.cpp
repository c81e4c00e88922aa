/*
 * Gives each of the six forwarder bodies the shared forward loop, its own source and core channel
 * ends, and a lambda that turns one record into the matching CoreMsg alternative. The lambdas take
 * each record by value and move owned payloads such as downloads, privacy apps and media records
 * into the message.
 */
#include "orvane/app/forwarders.hpp"

namespace orvane::app {

namespace msg = core::msg;

void forward_fullscreen(Receiver<bool> source, Sender<CoreMsg> core) {
  forward(std::move(source), std::move(core), [](bool on) { return CoreMsg(msg::Fullscreen{on}); });
}

void forward_power(Receiver<core::PowerStatus> source, Sender<CoreMsg> core) {
  forward(std::move(source), std::move(core),
          [](core::PowerStatus status) { return CoreMsg(msg::Power{status}); });
}

void forward_resume(Receiver<win::ResumeSignal> source, Sender<CoreMsg> core) {
  // The signal's value is never read: every ResumeSignal received becomes one empty Resumed
  // message.
  forward(std::move(source), std::move(core),
          [](win::ResumeSignal) { return CoreMsg(msg::Resumed{}); });
}

void forward_downloads(Receiver<core::DownloadDone> source, Sender<CoreMsg> core) {
  forward(std::move(source), std::move(core),
          [](core::DownloadDone done) { return CoreMsg(msg::Download{std::move(done)}); });
}

void forward_privacy(Receiver<core::PrivacyApps> source, Sender<CoreMsg> core) {
  forward(std::move(source), std::move(core),
          [](core::PrivacyApps apps) { return CoreMsg(msg::Privacy{std::move(apps)}); });
}

void forward_media(Receiver<win::MediaRecord> source, Sender<CoreMsg> core) {
  forward(std::move(source), std::move(core),
          [](win::MediaRecord record) { return CoreMsg(msg::Media{std::move(record)}); });
}

}  // namespace orvane::app
