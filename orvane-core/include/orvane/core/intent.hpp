/*
 * Declares every request a view can make of the core as an empty or small struct, one per kind.
 * Timer commands and setting changes are variants of their own, nested inside the `Timer` and
 * `Change` intents. Each struct defaults `==`, which lets each variant, and so a whole Intent, be
 * compared for equality. Tool and MediaControl pass their name arrays to enum_text and
 * enum_from_text.
 */
#pragma once

// What the views ask of the core. Every alternative list is declared in the order of its kind
// names, so a variant's index() is the kind's position and indexes the kind-name arrays below.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/core/names.hpp"
#include "orvane/core/settings.hpp"

namespace orvane::core {

// The enumerator order must match kToolNames: `stats` is 2 and kToolNames[2] is "stats".
enum class Tool : std::uint8_t { now_playing, timers, stats };
inline constexpr std::array<std::string_view, 3> kToolNames = {"now_playing", "timers", "stats"};
constexpr std::string_view to_text(Tool t) {
  return enum_text(kToolNames, t);
}
constexpr std::optional<Tool> tool_from_text(std::string_view t) {
  return enum_from_text<Tool>(kToolNames, t);
}

// The enumerator order must match kMediaControlNames, just as Tool's does.
enum class MediaControl : std::uint8_t { toggle, next, prev };
inline constexpr std::array<std::string_view, 3> kMediaControlNames = {"toggle", "next", "prev"};
constexpr std::string_view to_text(MediaControl m) {
  return enum_text(kMediaControlNames, m);
}
constexpr std::optional<MediaControl> media_control_from_text(std::string_view t) {
  return enum_from_text<MediaControl>(kMediaControlNames, t);
}

namespace timer_cmd {
// Countdown is the only timer command with a field; every other alternative is an empty tag whose
// type alone is the command.
struct Countdown {
  std::uint64_t ms = 0;
  bool operator==(const Countdown&) const = default;
};
// This is a different type from change::Pomodoro, so the two never meet in one variant.
struct Pomodoro {
  bool operator==(const Pomodoro&) const = default;
};
struct Pause {
  bool operator==(const Pause&) const = default;
};
struct Resume {
  bool operator==(const Resume&) const = default;
};
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
struct Skip {
  bool operator==(const Skip&) const = default;
};
struct StopwatchStart {
  bool operator==(const StopwatchStart&) const = default;
};
struct StopwatchPause {
  bool operator==(const StopwatchPause&) const = default;
};
struct StopwatchReset {
  bool operator==(const StopwatchReset&) const = default;
};
struct Lap {
  bool operator==(const Lap&) const = default;
};
}  // namespace timer_cmd

using TimerCommand =
    std::variant<timer_cmd::Countdown, timer_cmd::Pomodoro, timer_cmd::Pause, timer_cmd::Resume,
                 timer_cmd::Cancel, timer_cmd::Skip, timer_cmd::StopwatchStart,
                 timer_cmd::StopwatchPause, timer_cmd::StopwatchReset, timer_cmd::Lap>;
// The order follows TimerCommand: StopwatchStart is alternative 6, and index 6 here is
// "stopwatch_start".
inline constexpr std::array<std::string_view, 10> kTimerCommandKinds = {
    "countdown", "pomodoro",        "pause",           "resume",          "cancel",
    "skip",      "stopwatch_start", "stopwatch_pause", "stopwatch_reset", "lap"};

namespace change {
struct Invisible {
  bool on = false;
  bool operator==(const Invisible&) const = default;
};
struct Moment {
  MomentGroup moment = MomentGroup::charging;
  bool on = false;
  bool operator==(const Moment&) const = default;
};
// All three values travel in one change, so a single request sets them together.
struct Pomodoro {
  std::uint32_t focus_min = 0;
  std::uint32_t short_break_min = 0;
  std::uint32_t long_break_min = 0;
  bool operator==(const Pomodoro&) const = default;
};
struct Sounds {
  bool on = false;
  bool operator==(const Sounds&) const = default;
};
struct Volume {
  std::uint8_t percent = 0;
  bool operator==(const Volume&) const = default;
};
struct Hooks {
  bool on = false;
  bool operator==(const Hooks&) const = default;
};
struct OpenMode {
  // The qualification is needed because the struct change::OpenMode hides the enum's name inside
  // this namespace.
  core::OpenMode mode = core::OpenMode::click;
  bool operator==(const OpenMode&) const = default;
};
struct StartWithWindows {
  bool on = false;
  bool operator==(const StartWithWindows&) const = default;
};
struct AutoUpdate {
  bool on = false;
  bool operator==(const AutoUpdate&) const = default;
};
// Two Monitor changes are equal only when both name no monitor or both name the same one.
struct Monitor {
  std::optional<std::string> name;  // none: the primary monitor
  bool operator==(const Monitor&) const = default;
};
}  // namespace change

using SettingChange = std::variant<change::Invisible, change::Moment, change::Pomodoro,
                                   change::Sounds, change::Volume, change::Hooks, change::OpenMode,
                                   change::StartWithWindows, change::AutoUpdate, change::Monitor>;
// The order follows SettingChange: change::OpenMode is alternative 6, and index 6 here is
// "open_mode".
inline constexpr std::array<std::string_view, 10> kSettingChangeKinds = {
    "invisible", "moment",    "pomodoro",           "sounds",      "volume",
    "hooks",     "open_mode", "start_with_windows", "auto_update", "monitor"};

namespace intent {
struct Expand {
  bool operator==(const Expand&) const = default;
};
struct Collapse {
  bool operator==(const Collapse&) const = default;
};
struct SelectTool {
  Tool tool = Tool::now_playing;
  bool operator==(const SelectTool&) const = default;
};
struct HoverMoment {
  bool over = false;
  bool operator==(const HoverMoment&) const = default;
};
struct ClickMoment {
  bool operator==(const ClickMoment&) const = default;
};
struct Media {
  MediaControl command = MediaControl::toggle;
  bool operator==(const Media&) const = default;
};
// A timer intent holds a second variant, so its kind takes two indexes: the intent's and the
// command's.
struct Timer {
  TimerCommand command;
  bool operator==(const Timer&) const = default;
};
// Change wraps a SettingChange in the same way that Timer wraps a TimerCommand.
struct Change {
  SettingChange change;
  bool operator==(const Change&) const = default;
};
}  // namespace intent

using Intent =
    std::variant<intent::Expand, intent::Collapse, intent::SelectTool, intent::HoverMoment,
                 intent::ClickMoment, intent::Media, intent::Timer, intent::Change>;
// The order follows Intent: intent::Timer is alternative 6, and index 6 here is "timer".
inline constexpr std::array<std::string_view, 8> kIntentKinds = {
    "expand",       "collapse", "select_tool", "hover_moment",
    "click_moment", "media",    "timer",       "change"};

}  // namespace orvane::core
