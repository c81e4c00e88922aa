#pragma once

// The user's settings: one record, member initialisers are the defaults, fields in the key order
// of settings.json.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/names.hpp"

namespace orvane::core {

enum class OpenMode : std::uint8_t { click, hover };
inline constexpr std::array<std::string_view, 2> kOpenModeNames = {"click", "hover"};
constexpr std::string_view to_text(OpenMode m) {
  return enum_text(kOpenModeNames, m);
}
constexpr std::optional<OpenMode> open_mode_from_text(std::string_view t) {
  return enum_from_text<OpenMode>(kOpenModeNames, t);
}

// The groups by which `moments_off` mutes moments.
enum class MomentGroup : std::uint8_t { charging, battery, downloads, timers, hooks, claude };
inline constexpr std::array<std::string_view, 6> kMomentGroupNames = {
    "charging", "battery", "downloads", "timers", "hooks", "claude"};
constexpr std::string_view to_text(MomentGroup g) {
  return enum_text(kMomentGroupNames, g);
}
constexpr std::optional<MomentGroup> moment_group_from_text(std::string_view t) {
  return enum_from_text<MomentGroup>(kMomentGroupNames, t);
}

// Whole minutes.
struct PomodoroLengths {
  std::uint32_t focus_min = 25;
  std::uint32_t short_break_min = 5;
  std::uint32_t long_break_min = 15;
  bool operator==(const PomodoroLengths&) const = default;
};

struct Settings {
  bool invisible = true;
  std::vector<MomentGroup> moments_off;
  PomodoroLengths pomodoro;
  bool sounds = true;
  std::uint8_t volume = 50;
  bool hooks = true;
  OpenMode open_mode = OpenMode::click;
  bool start_with_windows = true;
  bool auto_update = true;
  std::optional<std::string> monitor;  // none: the primary monitor
  bool operator==(const Settings&) const = default;
};

// The clamps are shared by loading settings.json and by a SettingChange, so both agree.
std::uint8_t clamp_volume(std::uint8_t percent);
std::uint32_t clamp_focus_min(std::uint32_t minutes);
std::uint32_t clamp_break_min(std::uint32_t minutes);
PomodoroLengths clamp_lengths(PomodoroLengths lengths);
// Applies every clamp to a freshly read record.
Settings clamp_settings(Settings settings);

}  // namespace orvane::core
