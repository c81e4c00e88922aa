/*
 * ShellCoreHost carries out the core's requests against the app: events for web views, the glorn
 * window's memory level, media buttons, the data folder, settings and opening paths. Failures are
 * silent. An unparsable payload, a missing glorn window or a missing MediaCommandSender just means
 * nothing is done.
 */
#include "orvane/shell/core_host.hpp"

#include "orvane/shell/state.hpp"
#include "orvane/shell/windows.hpp"
#include "orvane/win/shell.hpp"

namespace orvane::app {

void ShellCoreHost::emit(std::string_view window, std::string_view event, std::string payload) {
  // Parsed without exceptions, so a payload that is not JSON is dropped rather than thrown.
  fw::Json value = fw::Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return;
  (void)app_.emit_to(std::string(window), std::string(event), std::move(value));
}

void ShellCoreHost::set_memory_target(bool active) {
  if (auto window = app_.window(glorn_label)) {
    (void)window->set_memory_level(active ? fw::MemoryLevel::normal : fw::MemoryLevel::low);
  }
}

void ShellCoreHost::media_command(core::MediaControl command) {
  auto sender = app_.state<MediaCommandSender>();
  if (!sender) return;
  // Any control other than next or prev becomes a play/pause toggle.
  win::MediaSignal signal = win::MediaSignal::toggle;
  if (command == core::MediaControl::next) signal = win::MediaSignal::next;
  if (command == core::MediaControl::prev) signal = win::MediaSignal::prev;
  sender->tx.send(signal);
}

std::optional<std::filesystem::path> ShellCoreHost::data_dir() {
  return app_.app_data_dir();
}

void ShellCoreHost::apply_settings(const core::Settings& settings) {
  app::apply_settings(app_, settings);
}

void ShellCoreHost::shell_open(const std::string& path) {
  win::shell_open(path);
}

}  // namespace orvane::app
