#pragma once

// A moment: one short notice that the glorn shows on its own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/names.hpp"
#include "orvane/core/settings.hpp"

namespace orvane::core {

enum class MomentKind : std::uint8_t {
  charging,
  on_battery,
  battery_low,
  download,
  timer_done,
  hook,
  claude,
  update
};
inline constexpr std::array<std::string_view, 8> kMomentKindNames = {
    "charging", "on_battery", "battery_low", "download", "timer_done", "hook", "claude", "update"};
constexpr std::string_view to_text(MomentKind k) {
  return enum_text(kMomentKindNames, k);
}
constexpr std::optional<MomentKind> moment_kind_from_text(std::string_view t) {
  return enum_from_text<MomentKind>(kMomentKindNames, t);
}

// In rising order, so the enumerators compare as the priorities do.
enum class Priority : std::uint8_t { low, normal, high, critical };
inline constexpr std::array<std::string_view, 4> kPriorityNames = {"low", "normal", "high",
                                                                   "critical"};
constexpr std::string_view to_text(Priority p) {
  return enum_text(kPriorityNames, p);
}
constexpr std::optional<Priority> priority_from_text(std::string_view t) {
  return enum_from_text<Priority>(kPriorityNames, t);
}

enum class HookIcon : std::uint8_t { terminal, check, alert, info, bell, spark };
inline constexpr std::array<std::string_view, 6> kHookIconNames = {"terminal", "check", "alert",
                                                                   "info",     "bell",  "spark"};
constexpr std::string_view to_text(HookIcon i) {
  return enum_text(kHookIconNames, i);
}
constexpr std::optional<HookIcon> hook_icon_from_text(std::string_view t) {
  return enum_from_text<HookIcon>(kHookIconNames, t);
}

enum class HookColor : std::uint8_t { neutral, ember, ok, warn, critical };
inline constexpr std::array<std::string_view, 5> kHookColorNames = {"neutral", "ember", "ok",
                                                                    "warn", "critical"};
constexpr std::string_view to_text(HookColor c) {
  return enum_text(kHookColorNames, c);
}
constexpr std::optional<HookColor> hook_color_from_text(std::string_view t) {
  return enum_from_text<HookColor>(kHookColorNames, t);
}

struct HookStyle {
  HookIcon icon = HookIcon::terminal;
  HookColor color = HookColor::neutral;
  bool operator==(const HookStyle&) const = default;
};

struct Moment {
  MomentKind kind = MomentKind::hook;
  Priority priority = Priority::normal;
  std::string text;
  std::string detail;
  std::optional<HookStyle> hook;             // hook moments only
  std::optional<std::uint64_t> duration_ms;  // none: the kind's default display time
  std::optional<std::string> open_path;      // what a click opens (download moments)
  std::uint32_t count = 1;                   // downloads merged into a download moment
  bool silent = false;                       // no cue when shown
  bool operator==(const Moment&) const = default;
};

// Claude Code's current usage window and the highest level announced in it (0, 80 or 90).
struct ClaudeWindow {
  std::uint64_t resets_at_ms = 0;
  std::uint8_t announced = 0;
  bool operator==(const ClaudeWindow&) const = default;
};

// The mute group of a kind; update moments have none and are never muted.
std::optional<MomentGroup> group_of(MomentKind kind);
bool is_power_moment(MomentKind kind);

// Texts of the moments.
std::string size_text(std::uint64_t bytes);       // "2 KB", "1.2 MB", "1.0 GB"
std::string file_name_of(std::string_view path);  // after the last '\' or '/'
std::string time_left_text(std::uint64_t now_ms, std::uint64_t until_ms);  // "1h 1m left"

}  // namespace orvane::core
