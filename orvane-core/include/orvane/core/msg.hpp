/*
 * Every message and effect is a small value struct with a defaulted ==, so CoreMsg and CoreEffect
 * compare alternative by alternative and can be copied freely. A source wraps one of its records
 * in a CoreMsg, step applies it to CoreState and answers with CoreEffects for the caller to carry
 * out. effect::SendLater holds a whole CoreMsg and a delay, which is how TimerDue, MomentDue,
 * StatsTick and PrivacyClear come back into step carrying the counter value they were scheduled
 * with. A message whose counter no longer matches the state's counter is ignored.
 */
#pragma once

// The core's input (CoreMsg) and output (CoreEffect), and the sound cues. Each variant lists its
// alternatives in the declared order of its kinds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/core/intent.hpp"
#include "orvane/core/moment.hpp"
#include "orvane/core/names.hpp"
#include "orvane/core/records.hpp"
#include "orvane/core/settings.hpp"
#include "orvane/core/snapshot.hpp"
#include "orvane/core/stats.hpp"
#include "orvane/core/timer.hpp"

namespace orvane::core {

// enum_text indexes kCueNames by the enumerator's value, so the array must follow the enum's order
// exactly: drop is 0, done is 5.
enum class Cue : std::uint8_t { drop, open, close, tap, moment, done };
inline constexpr std::array<std::string_view, 6> kCueNames = {"drop", "open",   "close",
                                                              "tap",  "moment", "done"};
constexpr std::string_view cue_name(Cue c) {
  return enum_text(kCueNames, c);
}
// Gives Cue the same to_text spelling as the other enums, so generic writers can call to_text on
// any of them.
constexpr std::string_view to_text(Cue c) {
  return cue_name(c);
}

namespace msg {
// The data-less messages still need ==, because the variant's == needs every one of its
// alternatives to have it.
struct Reveal {
  bool operator==(const Reveal&) const = default;
};
struct RevealPress {
  bool operator==(const RevealPress&) const = default;
};
struct HoverOpen {
  bool operator==(const HoverOpen&) const = default;
};
struct PointerLeft {
  bool operator==(const PointerLeft&) const = default;
};
struct Fullscreen {
  bool on = false;
  bool operator==(const Fullscreen&) const = default;
};
struct ViewReady {
  bool first_today = false;
  bool operator==(const ViewReady&) const = default;
};
struct HelloDone {
  bool operator==(const HelloDone&) const = default;
};
struct Intent {
  core::Intent intent;
  bool operator==(const Intent&) const = default;
};
struct Power {
  PowerStatus status;
  bool operator==(const Power&) const = default;
};
struct Download {
  DownloadDone done;
  bool operator==(const Download&) const = default;
};
struct Media {
  std::optional<NowPlaying> now_playing;  // none: no media session
  bool operator==(const Media&) const = default;
};
struct Hook {
  std::string text;
  std::uint64_t duration_ms = 0;
  bool sound = true;
  HookColor color = HookColor::neutral;
  HookIcon icon = HookIcon::terminal;
  bool operator==(const Hook&) const = default;
};
struct ClaudeUsage {
  std::uint64_t resets_at_ms = 0;
  std::uint8_t used = 0;  // percent 0..100
  bool operator==(const ClaudeUsage&) const = default;
};
struct UpdateReady {
  std::string version;
  bool operator==(const UpdateReady&) const = default;
};
struct Privacy {
  PrivacyApps apps;
  bool operator==(const Privacy&) const = default;
};
struct PrivacyClear {
  // The privacy_seq value current when the clear was scheduled; the clear acts only if privacy_seq
  // still holds it.
  std::uint32_t seq = 0;
  bool operator==(const PrivacyClear&) const = default;
};
struct Resumed {
  bool operator==(const Resumed&) const = default;
};
struct RestoreTimer {
  std::optional<Timer> timer;
  bool operator==(const RestoreTimer&) const = default;
};
struct StatsSample {
  StatsCounters counters;
  bool operator==(const StatsSample&) const = default;
};
// Matched against stats_gen. Once the counter has moved on, an old scheduled tick does nothing.
struct StatsTick {
  std::uint32_t gen = 0;
  bool operator==(const StatsTick&) const = default;
};
// Matched against timer_gen, so a due message scheduled for a timer that has since changed is
// ignored.
struct TimerDue {
  std::uint32_t gen = 0;
  bool operator==(const TimerDue&) const = default;
};
// Matched against moment_seq, so expiry of an earlier moment cannot end the current one.
struct MomentDue {
  std::uint32_t seq = 0;
  bool operator==(const MomentDue&) const = default;
};
// The glorn view's word that what it drew for the day's greeting (the peek) or for the current
// moment has reached the screen: their display time counts from here.
enum class Painted { peek, moment };
// Lets step start the display time of the greeting peek or the current moment; until then the
// longer fallback expiry stands.
struct Shown {
  Painted what = Painted::peek;
  bool operator==(const Shown&) const = default;
};
}  // namespace msg

using CoreMsg =
    std::variant<msg::Reveal, msg::RevealPress, msg::HoverOpen, msg::PointerLeft, msg::Fullscreen,
                 msg::ViewReady, msg::HelloDone, msg::Intent, msg::Power, msg::Download, msg::Media,
                 msg::Hook, msg::ClaudeUsage, msg::UpdateReady, msg::Privacy, msg::PrivacyClear,
                 msg::Resumed, msg::RestoreTimer, msg::StatsSample, msg::StatsTick, msg::TimerDue,
                 msg::MomentDue, msg::Shown>;

namespace effect {
struct Snapshot {
  core::Snapshot snapshot;
  bool operator==(const Snapshot&) const = default;
};
struct Cue {
  core::Cue cue = core::Cue::tap;
  bool operator==(const Cue&) const = default;
};
// The glorn web view's memory level: normal when active, low when not.
struct Active {
  // Set from is_active on the state after the step.
  bool active = false;
  bool operator==(const Active&) const = default;
};
struct MediaCommand {
  MediaControl command = MediaControl::toggle;
  bool operator==(const MediaCommand&) const = default;
};
struct StoreSettings {
  Settings settings;
  bool operator==(const StoreSettings&) const = default;
};
struct StoreTimer {
  std::optional<Timer> timer;
  bool operator==(const StoreTimer&) const = default;
};
struct SampleStats {
  bool operator==(const SampleStats&) const = default;
};
struct Open {
  std::string path;
  bool operator==(const Open&) const = default;
};
// The caller sends `msg` back into step once `delay_ms` has passed. This is how step schedules its
// own due messages.
struct SendLater {
  CoreMsg msg;
  std::uint64_t delay_ms = 0;
  bool operator==(const SendLater&) const = default;
};
}  // namespace effect

using CoreEffect = std::variant<effect::Snapshot, effect::Cue, effect::Active, effect::MediaCommand,
                                effect::StoreSettings, effect::StoreTimer, effect::SampleStats,
                                effect::Open, effect::SendLater>;

}  // namespace orvane::core
