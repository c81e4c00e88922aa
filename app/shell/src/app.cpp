#include "orvane/shell/app.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "fw/app.hpp"
#include "orvane/app/assets.hpp"
#include "orvane/app/context.hpp"
#include "orvane/app/core_loop.hpp"
#include "orvane/app/forwarders.hpp"
#include "orvane/app/hooks.hpp"
#include "orvane/app/settings_file.hpp"
#include "orvane/app/state_file.hpp"
#include "orvane/core/json_read.hpp"
#include "orvane/core/settings_json.hpp"
#include "orvane/core/snapshot.hpp"
#include "orvane/core/state.hpp"
#include "orvane/core/timer_json.hpp"
#include "orvane/shell/commands.hpp"
#include "orvane/shell/core_host.hpp"
#include "orvane/shell/host_files.hpp"
#include "orvane/shell/pointer_watch.hpp"
#include "orvane/shell/state.hpp"
#include "orvane/shell/update_task.hpp"
#include "orvane/shell/windows.hpp"
#include "orvane/win/downloads.hpp"
#include "orvane/win/foreground.hpp"
#include "orvane/win/media.hpp"
#include "orvane/win/monitors.hpp"
#include "orvane/win/paths.hpp"
#include "orvane/win/power.hpp"
#include "orvane/win/privacy.hpp"
#include "orvane/win/thread.hpp"

namespace orvane::app {

namespace {

fw::Status app_setup(fw::App& app, std::shared_ptr<win::ArtworkSlot> artwork) {
  // 1-2: settings and the glorn's monitor.
  const core::Settings settings = load_settings(app.app_data_dir());
  auto rect = win::monitor_by_name(settings.monitor);
  if (!rect) fatal("a monitor");

  // 3: Shared.
  auto shared = std::make_shared<Shared>();
  shared->hooks_enabled = std::make_shared<std::atomic<bool>>(settings.hooks);
  shared->monitor_rect.set(*rect);
  shared->monitor_name.set(settings.monitor);
  shared->hover_mode.set(settings.open_mode == core::OpenMode::hover);
  app.manage(shared);

  // 4: the core and its first snapshot.
  core::CoreState state = core::initial_state(settings);
  auto channel = make_channel<core::CoreMsg>();
  auto latest = std::make_shared<LatestSnapshot>(core::core_snapshot(state));
  spawn_owned([state = std::move(state), rx = std::move(channel.receiver), own = channel.sender,
               host = std::make_shared<ShellCoreHost>(app), latest]() mutable {
    core_loop(std::move(state), std::move(rx), std::move(own), std::move(host), std::move(latest));
  });

  // 5: the stored timer goes first, before anyone else can send.
  channel.sender.send(core::msg::RestoreTimer{read_stored_timer(app.app_data_dir())});

  // 6: CoreHandle.
  auto handle = std::make_shared<CoreHandle>();
  handle->tx = channel.sender;
  handle->latest_snapshot = latest;
  app.manage(handle);

  // 7: the glorn window.
  auto glorn = create_glorn_window(app, *rect);
  if (!glorn) return fw::Status::failure(glorn.error());

  // 8: the pointer watcher.
  spawn_detached([window = *glorn, tx = channel.sender, shared]() mutable {
    pointer_watch(std::move(window), std::move(tx), std::move(shared));
  });

  // 9: full screen. The watcher reaches its channel only through the process-wide sender.
  {
    auto fullscreen = make_channel<bool>();
    if (win::fullscreen_sender().install(std::move(fullscreen.sender))) {
      spawn_detached([] { win::foreground_watch(); });
    }
    spawn_owned([rx = std::move(fullscreen.receiver), tx = channel.sender]() mutable {
      forward_fullscreen(std::move(rx), std::move(tx));
    });
  }

  // 10: power readings and resume from sleep.
  {
    auto power = make_channel<core::PowerStatus>();
    auto resume = make_channel<win::ResumeSignal>();
    bool power_set = win::power_sender().set(std::move(power.sender));
    bool resume_set = win::resume_sender().set(std::move(resume.sender));
    if (power_set && resume_set) spawn_detached([] { win::power_watch(); });
    spawn_owned([rx = std::move(resume.receiver), tx = channel.sender]() mutable {
      forward_resume(std::move(rx), std::move(tx));
    });
    spawn_owned([rx = std::move(power.receiver), tx = channel.sender]() mutable {
      forward_power(std::move(rx), std::move(tx));
    });
  }

  // 11: finished downloads; without a folder the forwarder ends at once.
  {
    auto downloads = make_channel<core::DownloadDone>();
    if (auto folder = win::downloads_dir()) {
      spawn_detached([tx = std::move(downloads.sender), folder = *folder]() mutable {
        win::downloads_watch(std::move(tx), std::move(folder));
      });
    } else {
      downloads.sender = Sender<core::DownloadDone>();
    }
    spawn_owned([rx = std::move(downloads.receiver), tx = channel.sender]() mutable {
      forward_downloads(std::move(rx), std::move(tx));
    });
  }

  // 12: the hooks endpoint; it never stops the start-up.
  if (auto dir = app.app_data_dir()) {
    if (auto started = start_hooks(channel.sender, *dir, shared->hooks_enabled)) {
      if (!*started) std::cerr << "orvane: hooks unavailable: " << started->error() << '\n';
    }
  }

  // 13: microphone and camera.
  {
    auto privacy = make_channel<core::PrivacyApps>();
    spawn_detached(
        [tx = std::move(privacy.sender)]() mutable { win::privacy_watch(std::move(tx)); });
    spawn_owned([rx = std::move(privacy.receiver), tx = channel.sender]() mutable {
      forward_privacy(std::move(rx), std::move(tx));
    });
  }

  // 14: updates. The task's first cycle decides with the settings loaded above, not with
  // whatever Shared holds by the time it runs.
  app.manage(std::make_shared<Ready>());
  start_update_task(app, UpdateStart{settings, channel.sender});

  // 15: media sessions; the core's media buttons go to the watcher's inbound channel.
  {
    auto records = make_channel<win::MediaRecord>();
    auto signals = make_channel<win::MediaSignal>();
    Sender<win::MediaSignal> wake = signals.sender;
    spawn_owned([tx = std::move(records.sender), wake, rx = std::move(signals.receiver),
                 artwork]() mutable {
      win::media_watch(std::move(tx), std::move(wake), std::move(rx), std::move(artwork));
    });
    spawn_owned([rx = std::move(records.receiver), tx = channel.sender]() mutable {
      forward_media(std::move(rx), std::move(tx));
    });
    app.manage(std::make_shared<MediaCommandSender>(MediaCommandSender{signals.sender}));
  }

  // 16: the tray.
  if (auto s = app.add_tray(tray_options(app.context().default_window_icon)); !s) return s;

  // 17: every item counts as changed on this first call.
  apply_settings(app, settings);
  return fw::Status::success();
}

// A downloaded update waiting at exit is installed then, unless automatic updates are off.
void on_run_event(fw::App& app, const fw::RunEvent& event) {
  if (event.kind == fw::RunEventKind::exit) install_pending_update(app, true);
}

}  // namespace

void run_app(int argc, char** argv) {
  // Until the loop runs, a stop is also shown: at a sign-in nobody would ever see why Orvane
  // did not start.
  show_stops_titled("Orvane");
  // One reference for the scheme handler (reads), one for start-up to hand to the media
  // watcher (writes).
  auto artwork = std::make_shared<win::ArtworkSlot>();
  auto artwork_for_setup = artwork;

  fw::Builder builder;
  fw::SingleInstanceOptions single;
  // A second launch only wants this one to exist; nothing is opened or focused.
  single.on_second_instance = [](fw::App&, const fw::SecondInstance&) {};
  // An installer of this user is about to replace the program: it ends as by the tray's "Quit",
  // except that a downloaded update no longer starts on the way out (that would be a second
  // installer running beside the first).
  single.on_quit_request = [](fw::App& app) {
    if (auto ready = app.state<Ready>()) ready->pending.set(std::nullopt);
    app.exit(0);
  };
  builder.single_instance(std::move(single));
  builder.register_scheme("artwork", artwork_handler(std::move(artwork)));

  // Commands reach the dispatcher only after setup has run, which captures the handle.
  auto handle = std::make_shared<std::optional<fw::App>>();
  builder.on_command([handle](const fw::Invocation& call, fw::Reply reply) {
    if (!*handle) return false;
    return command_dispatch(**handle, call, std::move(reply));
  });
  builder.allow_commands_from({glorn_label, settings_label});
  builder.setup([handle, artwork_for_setup](fw::App& app) {
    *handle = app;
    auto started = app_setup(app, artwork_for_setup);
    // From here on the loop runs; the framework shows its own stops (a lost glorn web view).
    if (started) show_stops_titled(nullptr);
    return started;
  });
  builder.args(std::vector<std::string>(argv, argv + argc));

  std::optional<fw::Context> context;
  run_joined([&] { context = build_context(assets_for_framework(AssetTable::builtin())); },
             context_thread_stack, "unable to create thread with 8MiB stack");
  auto app = builder.build(std::move(*context));
  if (!app) fatal("error while building Orvane: " + app.error());
  int code = app->run(on_run_event);
  std::exit(code);
}

}  // namespace orvane::app
