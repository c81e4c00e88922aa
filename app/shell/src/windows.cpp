/*
 * Builds the glorn and settings windows, the tray menu and the artwork scheme handler, and applies
 * settings to Shared and the system. place_glorn_window is the one placement path: the pointer
 * watcher, apply_settings and window creation all call it. apply_settings runs under
 * settings_mutex and compares against the previous settings, so the start-up and monitor side
 * effects run on the first call and on a change. The Shared overload takes its system calls as
 * SettingsPlatform function objects; the App overload fills them with the real ones.
 */
#include "orvane/shell/windows.hpp"

#include "orvane/shell/answers.hpp"
#include "orvane/shell/state.hpp"
#include "orvane/win/foreground.hpp"
#include "orvane/win/registry.hpp"
#include "orvane/win/window_style.hpp"

namespace orvane::app {

fw::WindowOptions glorn_window_options() {
  fw::WindowOptions o;
  o.label = glorn_label;
  o.url = "glorn.html";
  o.title = "Orvane";
  o.inner_size = {glorn_width, glorn_height};
  o.resizable = false;
  o.decorations = false;
  o.transparent = true;
  o.always_on_top = true;
  o.focused = false;
  o.skip_taskbar = true;
  o.shadow = false;
  // Without its web view the program has nothing to show: a glorn that fails later ends it.
  o.required = true;
  o.additional_browser_args =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
      "--autoplay-policy=no-user-gesture-required";
  return o;
}

fw::WindowOptions settings_window_options(const std::optional<std::string>& tab) {
  fw::WindowOptions o;
  o.label = settings_label;
  // With no tab the URL ends in a bare "#".
  o.url = "settings.html#" + tab.value_or("");
  o.title = "Orvane Settings";
  o.inner_size = {760, 540};
  o.min_inner_size = fw::LogicalSize{640, 460};
  o.centered = true;
  return o;
}

// x comes from glorn_x, which centres the glorn on the monitor's full width; y is the monitor's
// top. Failures are ignored.
void place_glorn_window(fw::Window& window, const win::MonitorRect& rect) {
  (void)window.set_size({glorn_width, glorn_height});
  (void)window.set_position({glorn_x(rect.left, rect.right, rect.scale), rect.top});
}

fw::Result<fw::Window> create_glorn_window(fw::App& app, const win::MonitorRect& rect) {
  auto window = app.create_window(glorn_window_options());
  if (!window) return window;
  // The window never takes activation: it is created unfocused, and on Windows clicks on it
  // must not activate it either. Without a native handle (the GTK backend, which keeps the
  // glorn from accepting focus at all) the style is left out.
  if (auto handle = window->native_handle()) (void)win::add_no_activate_style(*handle);
  // The glorn starts click-through; the pointer tick turns that off only while the pointer is
  // inside and the press guard is over.
  if (auto s = window->set_ignore_cursor_events(true); !s) return fw::failure(s.error());
  place_glorn_window(*window, rect);
  return window;
}

SettingsPlatform system_settings_platform(fw::App& app) {
  SettingsPlatform p;
  p.set_start_with_windows = [](bool on) { win::set_start_with_windows(on); };
  p.set_glorn_monitor_name = [](const std::optional<std::string>& name) {
    win::set_glorn_monitor_name(name);
  };
  p.retest_fullscreen = [] { win::fullscreen_on_glorn_monitor(); };
  p.monitor_by_name = [](const std::optional<std::string>& name) {
    return win::monitor_by_name(name);
  };
  // Captures app by reference, so the platform must not outlive it. A missing glorn window is
  // skipped.
  p.place_glorn = [&app](const win::MonitorRect& rect) {
    if (auto window = app.window(glorn_label)) place_glorn_window(*window, rect);
  };
  return p;
}

void apply_settings(Shared& shared, const core::Settings& settings,
                    const SettingsPlatform& platform) {
  std::lock_guard lock(shared.settings_mutex);
  // Copied before anything is overwritten, so every comparison below sees the old values.
  const std::optional<core::Settings> previous = shared.settings;
  shared.hover_mode.set(settings.open_mode == core::OpenMode::hover);
  shared.hooks_enabled->store(settings.hooks);
  // With no previous settings both blocks run, so the first call always pushes start-up and
  // monitor state to the system.
  if (!previous || previous->start_with_windows != settings.start_with_windows) {
    platform.set_start_with_windows(settings.start_with_windows);
  }
  if (!previous || previous->monitor != settings.monitor) {
    shared.monitor_name.set(settings.monitor);
    platform.set_glorn_monitor_name(settings.monitor);
    platform.retest_fullscreen();
    // If the named monitor is not found, the name is still stored but the rectangle and placement
    // stay as they were.
    if (auto rect = platform.monitor_by_name(settings.monitor)) {
      shared.monitor_rect.set(*rect);
      platform.place_glorn(*rect);
    }
  }
  // Stored last, after every side effect has used previous.
  shared.settings = settings;
}

void apply_settings(fw::App& app, const core::Settings& settings) {
  auto shared = app.state<Shared>();
  if (!shared) return;
  apply_settings(*shared, settings, system_settings_platform(app));
}

void open_settings_window(fw::App& app, const std::optional<std::string>& tab) {
  // An open window is brought back and focused instead of making a second one; the tab then goes
  // as a "show-tab" event, and without a tab it keeps whatever it shows.
  if (auto window = app.window(settings_label)) {
    (void)window->unminimize();
    (void)window->set_focus();
    if (tab) (void)app.emit_to(settings_label, "show-tab", fw::Json(*tab));
    return;
  }
  (void)app.create_window(settings_window_options(tab));
}

fw::TrayOptions tray_options(const std::optional<fw::Icon>& icon) {
  fw::TrayOptions o;
  o.id = "orvane";
  o.tooltip = "Orvane";
  o.icon = icon;
  for (const auto& entry : tray_menu_model()) {
    // Separator entries ignore their id, text and enabled flag.
    o.menu.push_back(entry.separator ? fw::MenuItem::make_separator()
                                     : fw::MenuItem::item(entry.id, entry.text, entry.enabled));
  }
  o.on_menu = [](fw::App& app, const std::string& id) { handle_menu_event(app, id); };
  return o;
}

void handle_menu_event(fw::App& app, const std::string& id) {
  // Unknown ids map to TrayAction::none and do nothing.
  switch (tray_action(id)) {
    case TrayAction::quit:
      app.exit(0);
      break;
    case TrayAction::open_settings:
      open_settings_window(app, std::nullopt);
      break;
    case TrayAction::none:
      break;
  }
}

fw::SchemeHandler artwork_handler(std::shared_ptr<win::ArtworkSlot> slot) {
  // The slot is read on every request and the request itself is ignored; an empty slot gives the
  // 404 answer.
  return [slot = std::move(slot)](const fw::SchemeRequest&, fw::SchemeResponder responder) {
    std::optional<win::Artwork> art = slot->get();
    SchemeAnswer answer =
        art ? artwork_answer(&art->content_type, &art->bytes) : artwork_answer(nullptr, nullptr);
    responder.respond(
        fw::SchemeResponse{answer.status, std::move(answer.headers), std::move(answer.body)});
  };
}

}  // namespace orvane::app
