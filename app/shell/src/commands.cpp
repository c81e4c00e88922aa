/*
 * Turns framework invocations from the web views into typed commands and carries them out.
 * parse_call reads each call's arguments and yields a Command, a BadArgs error, or NotOurs for
 * names it does not handle. command_dispatch returns false for NotOurs so the framework can look
 * elsewhere, and replies with the error for BadArgs. Otherwise it runs the command against the
 * CoreHandle, Shared or Ready record the app manages. Most commands post a message to the core and
 * reply at once. view_ready also records the day's greeting in the state file, holding the
 * state-file lock.
 */
#include "orvane/shell/commands.hpp"

#include "orvane/app/files.hpp"
#include "orvane/app/state_file.hpp"
#include "orvane/core/intent_json.hpp"
#include "orvane/core/settings_json.hpp"
#include "orvane/core/snapshot_json.hpp"
#include "orvane/shell/answers.hpp"
#include "orvane/shell/host_files.hpp"
#include "orvane/shell/state.hpp"
#include "orvane/shell/update_task.hpp"
#include "orvane/shell/windows.hpp"
#include "orvane/win/monitors.hpp"
#include "orvane/win/system.hpp"

namespace orvane::app {

namespace {

// Keeps only the first failure in bad, so a call with several bad arguments reports the one read
// first.
template <typename T>
std::optional<T> take(const fw::Result<T>& r, std::optional<BadArgs>& bad) {
  if (r) return r.value();
  if (!bad) bad = BadArgs{r.error()};
  return std::nullopt;
}

}  // namespace

ParsedCall parse_call(const fw::Invocation& call) {
  const std::string& name = call.command;
  std::optional<BadArgs> bad;
  if (name == "send_intent") {
    auto value = take(fw::arg<fw::Json>(call, "intent"), bad);
    // A missing or ill-typed intent argument reports the framework's error. A value that
    // read_intent rejects gets invalid_args_error naming "intent".
    if (!value) return *bad;
    auto intent = core::read_intent(*value);
    if (!intent) return BadArgs{fw::invalid_args_error("intent", name, intent.error())};
    return Command{command::SendIntent{std::move(intent.value())}};
  }
  if (name == "report_glorn") {
    auto w = take(fw::arg<double>(call, "w"), bad);
    auto h = take(fw::arg<double>(call, "h"), bad);
    // Both arguments are read before this check, so when w and h both fail, the error reported is
    // w's.
    if (bad) return *bad;
    return Command{command::ReportGlorn{*w, *h}};
  }
  if (name == "open_settings") {
    // Read as an optional string, so leaving tab out is not an error and opens the window with no
    // tab chosen.
    auto tab = take(fw::arg<std::optional<std::string>>(call, "tab"), bad);
    if (bad) return *bad;
    return Command{command::OpenSettings{*tab}};
  }
  if (name == "report_shown") {
    auto what = take(fw::arg<std::string>(call, "what"), bad);
    if (bad) return *bad;
    if (*what == "peek") return Command{command::ReportShown{core::msg::Painted::peek}};
    if (*what == "moment") return Command{command::ReportShown{core::msg::Painted::moment}};
    // The wording copies the framework's unknown-variant error, so both failure paths look the
    // same to the web view.
    return BadArgs{fw::invalid_args_error("what", name,
                                          "unknown variant `" + *what +
                                              "`, expected one of `peek`, `moment`")};
  }
  if (name == "current_snapshot") return Command{command::CurrentSnapshot{}};
  if (name == "view_ready") return Command{command::ViewReady{}};
  if (name == "settings_info") return Command{command::SettingsInfo{}};
  if (name == "update_info") return Command{command::UpdateInfo{}};
  if (name == "apply_update") return Command{command::ApplyUpdate{}};
  if (name == "claude_connect") return Command{command::ClaudeConnect{}};
  if (name == "claude_disconnect") return Command{command::ClaudeDisconnect{}};
  // Unknown names are not an error here; command_dispatch returns false for them.
  return NotOurs{};
}

// Width is never checked. Exactly 1.0, negative heights and NaN (the comparison is false) all give
// nullopt.
std::optional<GlornSize> reported_size(double w, double h) {
  // A height of 0 (hidden, or only the live pill) means there is no shape to hit.
  if (h > 1.0) return GlornSize{w, h};
  return std::nullopt;
}

namespace {

// Keeps list_monitors' order, which becomes the 1-based positions in the monitor labels.
std::vector<MonitorFacts> monitor_facts() {
  std::vector<MonitorFacts> facts;
  for (const auto& m : win::list_monitors()) {
    facts.push_back({m.name, m.left, m.top, m.right, m.bottom, m.scale, m.primary});
  }
  return facts;
}

// Runs `fn` with the record or answers the framework's missing-state error.
template <typename T, typename F>
void with_state(fw::App& app, const fw::Invocation& call, const fw::Reply& reply,
                const char* type_name, F&& fn) {
  auto record = app.state<T>();
  if (!record) {
    reply.error(fw::missing_state_error(type_name, call.command));
    return;
  }
  fn(*record);
}

void view_ready(fw::App& app, CoreHandle& core) {
  // greeted, set under greeted_mutex, makes the greeting happen once per CoreHandle. Later calls
  // return without touching the file or sending. The mutex stays held through the file work and
  // the send.
  std::lock_guard greeted(core.greeted_mutex);
  if (core.greeted) return;
  core.greeted = true;
  core.greeted_changed.notify_all();
  const std::string today = win::local_date_text();
  bool first_today = false;
  {
    // The state-file lock keeps this read-modify-write from interleaving with the core thread's
    // StoreTimer write of the same file. Without it, one writer could drop the other's key.
    auto file_lock = lock_state_file();
    if (auto dir = app.app_data_dir()) {
      HelloDecision decision = decide_hello(file_text(state_path(*dir)), today);
      first_today = decision.first_today;
      // A failed write is ignored, and first_today is still sent as decided.
      if (decision.rewrite) (void)write_file_atomic(state_path(*dir), *decision.rewrite);
    }
  }
  // Without an app data directory first_today stays false, so the view is told it is not the first
  // today.
  core.tx.send(core::msg::ViewReady{first_today});
}

// Missing files give null texts. Without Shared or a settings copy, default-built Settings are
// reported.
fw::Json settings_info(fw::App& app) {
  std::optional<std::string> hooks_text;
  if (auto dir = app.app_data_dir()) hooks_text = file_text(*dir / "hooks.json");
  std::optional<std::string> claude_text;
  if (auto path = claude_settings_file()) claude_text = file_text(*path);
  core::Settings settings;
  if (auto shared = app.state<Shared>()) {
    if (auto copy = shared->settings_copy()) settings = *copy;
  }
  return settings_info_json(core::settings_to_json(settings), monitor_facts(), hooks_text,
                            claude_text);
}

}  // namespace

bool command_dispatch(fw::App& app, const fw::Invocation& call, fw::Reply reply) {
  ParsedCall parsed = parse_call(call);
  if (std::holds_alternative<NotOurs>(parsed)) return false;
  // Argument errors are answered here, yet still return true: the call was one of these commands.
  if (auto* bad = std::get_if<BadArgs>(&parsed)) {
    reply.error(bad->error);
    return true;
  }
  Command& cmd = std::get<Command>(parsed);

  if (auto* c = std::get_if<command::SendIntent>(&cmd)) {
    with_state<CoreHandle>(app, call, reply, "CoreHandle", [&](CoreHandle& core) {
      core.tx.send(core::msg::Intent{std::move(c->intent)});
      reply.ok(nullptr);
    });
  } else if (auto* c = std::get_if<command::ReportGlorn>(&cmd)) {
    with_state<Shared>(app, call, reply, "Shared", [&](Shared& shared) {
      shared.glorn_size.set(reported_size(c->w, c->h));
      reply.ok(nullptr);
    });
  } else if (auto* c = std::get_if<command::OpenSettings>(&cmd)) {
    // A task of its own: the caller's answer does not wait for a window to be built.
    app.spawn([app, tab = c->tab, reply]() mutable {
      // The window is opened inside app.dispatch, and the reply is sent from that same callback
      // after the window is built.
      app.dispatch([app, tab, reply]() mutable {
        open_settings_window(app, tab);
        reply.ok(nullptr);
      });
    });
  } else if (auto* c = std::get_if<command::ReportShown>(&cmd)) {
    with_state<CoreHandle>(app, call, reply, "CoreHandle", [&](CoreHandle& core) {
      core.tx.send(core::msg::Shown{c->what});
      reply.ok(nullptr);
    });
  } else if (std::holds_alternative<command::CurrentSnapshot>(cmd)) {
    with_state<CoreHandle>(app, call, reply, "CoreHandle", [&](CoreHandle& core) {
      core::Snapshot snapshot = core.latest_snapshot->load();
      // The snapshot is serialized to text and parsed back into the framework's Json for the
      // reply.
      reply.ok(fw::Json::parse(core::serialize_snapshot(snapshot)));
    });
  } else if (std::holds_alternative<command::ViewReady>(cmd)) {
    with_state<CoreHandle>(app, call, reply, "CoreHandle", [&](CoreHandle& core) {
      view_ready(app, core);
      reply.ok(nullptr);
    });
  } else if (std::holds_alternative<command::SettingsInfo>(cmd)) {
    // Needs no state record, so unlike the commands above it never answers a missing-state error.
    reply.ok(settings_info(app));
  } else if (std::holds_alternative<command::UpdateInfo>(cmd)) {
    std::optional<std::string> version;
    if (auto ready = app.state<Ready>()) {
      // The version is read under pending's guard. With no Ready record or no pending update, the
      // reply's ready is null.
      ready->pending.with([&](auto& p) {
        if (p) version = p->update.version;
      });
    }
    reply.ok(update_info_json(version));
  } else if (std::holds_alternative<command::ApplyUpdate>(cmd)) {
    // The button installs whatever `auto_update` says.
    install_pending_update(app, false);
    reply.ok(nullptr);
  } else if (std::holds_alternative<command::ClaudeConnect>(cmd)) {
    auto done = connect_claude();
    // A failure's error text is passed straight to the caller.
    done ? reply.ok(nullptr) : reply.error(done.error());
  } else if (std::holds_alternative<command::ClaudeDisconnect>(cmd)) {
    auto done = disconnect_claude();
    done ? reply.ok(nullptr) : reply.error(done.error());
  }
  // Every name parse_call recognized ends here. with_state has already answered when its record
  // was missing.
  return true;
}

}  // namespace orvane::app
