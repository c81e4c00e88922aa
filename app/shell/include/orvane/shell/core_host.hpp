#pragma once

// The core thread's host on the framework: events to the windows by label, the glorn web
// view's memory level, the media buttons, the data folder, apply_settings and shell open.
// Every call comes from the core thread; the framework posts window work to the UI thread
// without waiting, so the core never blocks on it.

#include "fw/app.hpp"
#include "orvane/app/core_loop.hpp"

namespace orvane::app {

class ShellCoreHost : public CoreHost {
 public:
  explicit ShellCoreHost(fw::App app) : app_(std::move(app)) {}

  void emit(std::string_view window, std::string_view event, std::string payload) override;
  void set_memory_target(bool active) override;
  void media_command(core::MediaControl command) override;
  std::optional<std::filesystem::path> data_dir() override;
  void apply_settings(const core::Settings& settings) override;
  void shell_open(const std::string& path) override;

 private:
  fw::App app_;
};

}  // namespace orvane::app
