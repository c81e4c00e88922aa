#include "orvane/shell/update_task.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "orvane/win/clock.hpp"
#include "orvane/win/credential.hpp"

namespace orvane::app {

namespace {

#ifdef _WIN32
constexpr const char* update_target = "windows";
#else
constexpr const char* update_target = "linux";
#endif

// How long an update found at start waits for the glorn's page before the core is told anyway.
constexpr std::chrono::seconds glorn_start_limit{60};

// The installer may start the new version before this process has wound down through its loop;
// the new one must not find us still holding the one-instance guard.
void before_install_cleanup(fw::App app) {
  app.cleanup_before_exit();
}

}  // namespace

bool auto_update_allowed(Shared* shared) {
  if (!shared) return true;
  auto settings = shared->settings_copy();
  return !settings || settings->auto_update;
}

void install_pending(Ready* ready, bool on_exit, const std::function<bool()>& allowed,
                     const std::function<void(const WaitingUpdate&)>& install) {
  if (on_exit && !allowed()) return;
  if (!ready) return;
  auto waiting = ready->pending.with([](std::optional<WaitingUpdate>& slot) {
    std::optional<WaitingUpdate> taken = std::move(slot);
    slot.reset();
    return taken;
  });
  if (waiting) install(*waiting);
}

void install_pending_update(fw::App& app, bool on_exit) {
  auto shared = app.state<Shared>();
  install_pending(
      app.state<Ready>().get(), on_exit, [&] { return auto_update_allowed(shared.get()); },
      [&](const WaitingUpdate& waiting) {
        // The updater verifies the package again before the installer sees it.
        auto updater = build_updater(app, update_bucket(win::credential_read("install-id")));
        // Through the loop, never from here: the program must leave nothing behind (its tray
        // icon) for the installer. At exit the loop has already ended.
        if (updater && updater->install(waiting.update, waiting.package)) app.exit(0);
      });
}

fw::Result<fw::updater::Updater> build_updater(const fw::App& app, const std::string& bucket) {
  const fw::Context& context = app.context();
  fw::updater::UpdaterOptions options;
  options.target = update_target;
  options.arch = "x86_64";
  options.current_version = context.package.version;
  options.version_comparator = version_differs;
  options.headers = {{bucket_header, bucket}};
  options.before_install = [app] { before_install_cleanup(app); };
  options.client = fw::updater::make_http_client(updater_http_options());
  auto entry = context.plugins.find("updater");
  if (entry == context.plugins.end()) return fw::failure("no updater configuration");
  return fw::updater::Updater::build(*entry, std::move(options));
}

UpdateLoopHost update_loop_host(fw::App app, UpdateStart start) {
  UpdateLoopHost host;
  host.install_id = [] { return win::credential_read("install-id"); };
  host.build_updater = [app](const std::string& bucket) { return build_updater(app, bucket); };
  // The first answer comes from the settings loaded at start-up: until apply_settings has run,
  // Shared holds none, which would count as allowed whatever the file says.
  auto first = std::make_shared<std::atomic<bool>>(true);
  host.auto_update_allowed = [app, first, loaded = start.loaded.auto_update] {
    if (first->exchange(false)) return loaded;
    return auto_update_allowed(app.state<Shared>().get());
  };
  // A moment's display time runs from the moment the core has it, and the first cycle starts with
  // the program: a quick answer would spend the whole "Update ready" moment before the glorn's
  // page shows anything. So it waits for the page, but not for ever: a page that never comes up
  // must not keep the update from the core and from Ready.
  host.send_update_ready = [app, tx = start.tx](const std::string& version) {
    if (auto handle = app.state<CoreHandle>()) (void)handle->wait_greeted(glorn_start_limit);
    (void)tx.send(core::msg::UpdateReady{version});
  };
  host.keep = [app](WaitingUpdate waiting) {
    if (auto ready = app.state<Ready>()) ready->pending.set(std::move(waiting));
  };
  host.now_ms = [] { return win::now_ms(); };
  host.end_for_installer = [app]() mutable { app.exit(0); };
  host.update_soon = [] { return std::getenv("ORVANE_UPDATE_SOON") != nullptr; };
  host.sleep = [](std::chrono::milliseconds wait) {
    // A wait of hours goes by in one-minute sleeps, never as one call.
    constexpr std::chrono::milliseconds chunk = std::chrono::minutes(1);
    while (wait > std::chrono::milliseconds::zero()) {
      auto step = std::min(wait, chunk);
      std::this_thread::sleep_for(step);
      wait -= step;
    }
    return true;
  };
  return host;
}

void start_update_task(fw::App& app, UpdateStart start) {
  // What earlier updates left in the temporary folder goes. The installer that started this
  // program may still be finishing: its folder is tried again for a little while.
  app.spawn_blocking([] {
    for (int round = 0; round < 12 && fw::updater::remove_earlier_installers() > 0; ++round)
      std::this_thread::sleep_for(std::chrono::seconds(10));
  });
  app.spawn_blocking([host = update_loop_host(app, std::move(start))] { update_loop(host); });
}

}  // namespace orvane::app
