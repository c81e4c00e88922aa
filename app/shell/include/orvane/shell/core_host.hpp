#pragma once

// What the core thread's effects do on the framework: the snapshot and cue events of the glorn
// window, its web view's memory level, the media buttons, and what follows a stored settings
// change (apply_settings and the settings window's event). Every call here may come from the
// core thread; the framework posts window work to the UI thread without waiting.

#include <memory>

#include "fw/app.hpp"
#include "orvane/core/msg.hpp"
#include "orvane/shell/state.hpp"

namespace orvane::app {

class ShellCoreHost {
 public:
  ShellCoreHost(fw::App app, std::shared_ptr<Guarded<core::Snapshot>> latest);

  void publish_snapshot(const core::Snapshot& snapshot);
  void emit_cue(core::Cue cue);
  void set_active(bool active);
  void media_command(core::MediaControl command);
  void settings_stored(const core::Settings& settings);

 private:
  fw::App app_;
  std::shared_ptr<Guarded<core::Snapshot>> latest_;
};

}  // namespace orvane::app
