#pragma once

// The views' commands: reading a call into a typed command (with the framework's error texts),
// and running it against the managed records.

#include <optional>
#include <string>
#include <variant>

#include "fw/app.hpp"
#include "orvane/core/intent.hpp"
#include "orvane/core/msg.hpp"
#include "orvane/shell/pointer_tick.hpp"

namespace orvane::app {

namespace command {
struct SendIntent {
  core::Intent intent;
};
struct ReportGlorn {
  double w = 0;
  double h = 0;
};
struct OpenSettings {
  std::optional<std::string> tab;
};
struct CurrentSnapshot {};
struct ViewReady {};
struct SettingsInfo {};
struct UpdateInfo {};
struct ApplyUpdate {};
struct ClaudeConnect {};
struct ClaudeDisconnect {};
// The glorn view has put the greeting's peek or the current moment on screen.
struct ReportShown {
  core::msg::Painted what = core::msg::Painted::peek;
};
}  // namespace command

using Command = std::variant<command::SendIntent, command::ReportGlorn, command::OpenSettings,
                             command::CurrentSnapshot, command::ViewReady, command::SettingsInfo,
                             command::UpdateInfo, command::ApplyUpdate, command::ClaudeConnect,
                             command::ClaudeDisconnect, command::ReportShown>;

// Not one of the program's commands: the framework answers with its own error.
struct NotOurs {};
// The arguments do not read: the call fails with this text before the command runs.
struct BadArgs {
  std::string error;
};

using ParsedCall = std::variant<NotOurs, BadArgs, Command>;

ParsedCall parse_call(const fw::Invocation& call);

// The stored glorn size for a report: none when there is no shape to hit.
std::optional<GlornSize> reported_size(double w, double h);

// The framework's command handler. `app` is the handle that start-up captured.
bool command_dispatch(fw::App& app, const fw::Invocation& call, fw::Reply reply);

}  // namespace orvane::app
