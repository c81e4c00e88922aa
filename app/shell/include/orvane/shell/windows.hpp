#pragma once

// The shell's windows, tray and artwork scheme on the framework, and the application of the
// settings to the platform.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fw/app.hpp"
#include "orvane/core/settings.hpp"
#include "orvane/win/media.hpp"
#include "orvane/win/monitors.hpp"

namespace orvane::app {

inline constexpr const char* glorn_label = "glorn";
inline constexpr const char* settings_label = "settings";

fw::WindowOptions glorn_window_options();
fw::WindowOptions settings_window_options(const std::optional<std::string>& tab);

// Creates the glorn window, click-through, and places it on `rect`.
fw::Result<fw::Window> create_glorn_window(fw::App& app, const win::MonitorRect& rect);

// Sizes the glorn to 480 x 240 logical pixels at the top centre of `rect`. From another thread
// the framework posts both operations to the UI thread without waiting, so callers may hold
// their locks.
void place_glorn_window(fw::Window& window, const win::MonitorRect& rect);

struct Shared;

// What applying the settings touches outside Shared.
struct SettingsPlatform {
  std::function<void(bool)> set_start_with_windows;
  std::function<void(const std::optional<std::string>&)> set_glorn_monitor_name;
  // Re-tests the foreground window against the glorn's (new) monitor.
  std::function<void()> retest_fullscreen;
  std::function<std::optional<win::MonitorRect>(const std::optional<std::string>&)> monitor_by_name;
  // Places the glorn window on the rectangle when the window exists.
  std::function<void(const win::MonitorRect&)> place_glorn;
};

SettingsPlatform system_settings_platform(fw::App& app);

// Carries settings over into Shared and the platform (open mode, hooks flag, start with
// Windows, the glorn's monitor). The first call applies everything; later ones touch the Run
// value and the monitor only when their setting changed since the call before.
void apply_settings(Shared& shared, const core::Settings& settings,
                    const SettingsPlatform& platform);
void apply_settings(fw::App& app, const core::Settings& settings);

// Opens the settings window on `tab`, or brings the open one back (switching its tab when
// one is given).
void open_settings_window(fw::App& app, const std::optional<std::string>& tab);

fw::TrayOptions tray_options(const std::optional<fw::Icon>& icon);
void handle_menu_event(fw::App& app, const std::string& id);

// The `artwork` scheme's handler, reading the slot only.
fw::SchemeHandler artwork_handler(std::shared_ptr<win::ArtworkSlot> slot);

}  // namespace orvane::app
