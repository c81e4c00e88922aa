// Seams for tests: what a tray host would show, and choosing an item without one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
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
// UI thread. The icon file the tray host was told to show, where the backend names icons by
// file; none when there is none.
std::optional<std::filesystem::path> tray_icon_file(const App& app, const std::string& tray_id);

// UI thread. Runs the setup callback (once) and then the loop until `done` holds or the time is
// up; true when `done` held. Lets one test process drive the real loop between checks.
bool run_until(App& app, const std::function<bool()>& done, std::chrono::milliseconds timeout);
// UI thread. Runs the body of an async function in the window's top frame, with the loop
// running, and answers its result as JSON (undefined becomes null).
Result<Json> evaluate(App& app, const std::string& label, const std::string& async_body,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orvane::fw::testing
