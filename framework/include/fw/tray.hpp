// The notification-area icon and its menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fw/context.hpp"

namespace orvane::fw {

class App;

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;

  static MenuItem item(std::string id, std::string text, bool enabled = true) {
    return MenuItem{std::move(id), std::move(text), enabled, false};
  }
  static MenuItem make_separator() { return MenuItem{"", "", false, true}; }
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::optional<Icon> icon;
  std::vector<MenuItem> menu;
  // Called on the UI thread with the chosen item's id.
  std::function<void(App&, const std::string& item_id)> on_menu;
};

}  // namespace orvane::fw
