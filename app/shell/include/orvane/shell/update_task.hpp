#pragma once

// The update task as the program runs it: the loop of app/updates wired to the framework's
// updater, the credential store, the core channel and `Ready`; and installing what waits there
// at exit or on the settings window's button.

#include <functional>
#include <optional>

#include "fw/app.hpp"
#include "fw/updater/http.hpp"
#include "fw/updater/updater.hpp"
#include "orvane/app/updates.hpp"
#include "orvane/shell/state.hpp"

namespace orvane::app {

// How the updater's HTTPS client is made. Defined by each program that links the shell: the
// shipping one trusts the system's certificate store.
fw::updater::HttpClientOptions updater_http_options();

// The setting `auto_update`; true while no settings are loaded.
bool auto_update_allowed(Shared* shared);

// Hands what waits in `ready` to `install`, taking it out (leaving none), when it is to be
// installed now: always for the settings window's button, at exit only when automatic updates
// are allowed. Nothing happens when `ready` is not registered or nothing waits.
void install_pending(Ready* ready, bool on_exit, const std::function<bool()>& allowed,
                     const std::function<void(const WaitingUpdate&)>& install);

// install_pending with this program's records and updater; every failure is dropped. A
// successful installation ends the process.
void install_pending_update(fw::App& app, bool on_exit);

// The updater for this program: the context's "updater" entry, this platform's target, the
// running package version, `version_differs`, the bucket header and the clean-up hook.
fw::Result<fw::updater::Updater> build_updater(const fw::App& app, const std::string& bucket);

// The loop's host for the running program. Its first cycle decides with the settings loaded at
// start-up, later ones with Shared's.
UpdateLoopHost update_loop_host(fw::App app, UpdateStart start);

// Starts the update task on the blocking pool; it is never awaited.
void start_update_task(fw::App& app, UpdateStart start);

}  // namespace orvane::app
