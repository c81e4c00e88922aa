// Seams for tests: what a tray host would show, and choosing an item without one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fw/app.hpp"

namespace orvane::fw::testing {

// UI thread. The menu of the tray with that id as it was built; none when there is no such tray.
std::optional<std::vector<MenuItem>> tray_menu(const App& app, const std::string& tray_id);
// UI thread. Acts as if the user chose the item: false when the tray or an enabled item with
// that id does not exist.
bool activate_tray_item(App& app, const std::string& tray_id, const std::string& item_id);

}  // namespace orvane::fw::testing
