// One tray icon with its menu: an AppIndicator, which the tray host shows over D-Bus.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core.hpp"

namespace orvane::fw::detail::gtk {

class TrayIcon {
 public:
  // `chosen` runs on the UI thread with the id of the menu item the user picked. The icon's
  // pixels go to a file in a folder of this user's alone (named after `core`'s identity).
  static Result<std::unique_ptr<TrayIcon>> create(const TrayOptions& options, const AppCore& core,
                                                  std::function<void(std::string)> chosen);
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The file the tray host is told to show, when the icon has one (written even where there is
  // no session bus and so no tray host).
  std::optional<std::filesystem::path> icon_file() const;

 private:
  TrayIcon() = default;

  // A tray stays until the process ends: the indicator and its menu are never released. No
  // indicator without a session bus.
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::optional<std::filesystem::path> icon_file_;
};

}  // namespace orvane::fw::detail::gtk
