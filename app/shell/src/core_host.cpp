#include "orvane/shell/core_host.hpp"

#include "orvane/core/settings_json.hpp"
#include "orvane/core/snapshot_json.hpp"
#include "orvane/shell/windows.hpp"

namespace orvane::app {

ShellCoreHost::ShellCoreHost(fw::App app, std::shared_ptr<Guarded<core::Snapshot>> latest)
    : app_(std::move(app)), latest_(std::move(latest)) {}

void ShellCoreHost::publish_snapshot(const core::Snapshot& snapshot) {
  latest_->set(snapshot);
  (void)app_.emit_to(glorn_label, "snapshot", fw::Json::parse(core::serialize_snapshot(snapshot)));
}

void ShellCoreHost::emit_cue(core::Cue cue) {
  (void)app_.emit_to(glorn_label, "cue", fw::Json(std::string(core::cue_name(cue))));
}

void ShellCoreHost::set_active(bool active) {
  if (auto window = app_.window(glorn_label)) {
    (void)window->set_memory_level(active ? fw::MemoryLevel::normal : fw::MemoryLevel::low);
  }
}

void ShellCoreHost::media_command(core::MediaControl command) {
  auto sender = app_.state<MediaCommandSender>();
  if (!sender) return;
  win::MediaSignal signal = win::MediaSignal::toggle;
  if (command == core::MediaControl::next) signal = win::MediaSignal::next;
  if (command == core::MediaControl::prev) signal = win::MediaSignal::prev;
  sender->tx.send(signal);
}

void ShellCoreHost::settings_stored(const core::Settings& settings) {
  apply_settings(app_, settings);
  (void)app_.emit_to(settings_label, "settings", core::settings_to_json(settings));
}

}  // namespace orvane::app
