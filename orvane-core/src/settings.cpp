/*
 * Clamps settings into fixed ranges: volume to at most 100, focus minutes to 5 through 90, and
 * both break lengths to 1 through 60. clamp_settings applies the volume and pomodoro clamps and
 * passes every other field through unchanged.
 */
#include "orvane/core/settings.hpp"

#include <algorithm>

namespace orvane::core {

std::uint8_t clamp_volume(std::uint8_t percent) {
  return std::min<std::uint8_t>(percent, 100);
}

std::uint32_t clamp_focus_min(std::uint32_t minutes) {
  return std::clamp<std::uint32_t>(minutes, 5, 90);
}

std::uint32_t clamp_break_min(std::uint32_t minutes) {
  return std::clamp<std::uint32_t>(minutes, 1, 60);
}

PomodoroLengths clamp_lengths(PomodoroLengths lengths) {
  return PomodoroLengths{clamp_focus_min(lengths.focus_min),
                         clamp_break_min(lengths.short_break_min),
                         clamp_break_min(lengths.long_break_min)};
}

Settings clamp_settings(Settings settings) {
  settings.volume = clamp_volume(settings.volume);
  settings.pomodoro = clamp_lengths(settings.pomodoro);
  return settings;
}

}  // namespace orvane::core
