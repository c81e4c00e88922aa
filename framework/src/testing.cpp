/*
 * Test helpers that reach through an App to its core's backend. Tray queries pass straight on.
 * run_until drives the loop one iteration at a time until a condition holds or a deadline passes,
 * and evaluate runs script in a window and waits for its result through run_until.
 */
#include "fw/testing.hpp"

#include "core.hpp"

namespace orvane::fw::testing {

std::optional<std::vector<MenuItem>> tray_menu(const App& app, const std::string& tray_id) {
  return app.core()->backend().tray_menu(tray_id);
}

bool activate_tray_item(App& app, const std::string& tray_id, const std::string& item_id) {
  return app.core()->backend().activate_tray_item(tray_id, item_id);
}

std::optional<std::filesystem::path> tray_icon_file(const App& app, const std::string& tray_id) {
  return app.core()->backend().tray_icon_file(tray_id);
}

bool run_until(App& app, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto& core = *app.core();
  // Setup runs before the first check of done.
  core.run_setup_once();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A non-blocking iteration keeps the deadline checkable, and the 2 ms sleep when nothing was
    // dispatched keeps the loop from spinning.
    if (!core.backend().iterate(false)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

Result<Json> evaluate(App& app, const std::string& label, const std::string& async_body,
                      std::chrono::milliseconds timeout) {
  // Shared, because a late answer may arrive after a timeout has given up on it.
  auto out = std::make_shared<std::optional<Result<Json>>>();
  // The callback only stores the result; run_until notices it on its next check.
  app.core()->backend().evaluate(label, async_body, [out](Result<Json> r) { *out = std::move(r); });
  if (!run_until(
          app, [&] { return out->has_value(); }, timeout))
    return failure("the page did not answer in time");
  // Reached only once out holds a value, so the double dereference is valid.
  return std::move(**out);
}

}  // namespace orvane::fw::testing
