#pragma once

// The countdown or pomodoro (kept in state.json) and the stopwatch (kept in memory only).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/core/names.hpp"

namespace orvane::core {

enum class PomodoroPhase : std::uint8_t { focus, short_break, long_break };
inline constexpr std::array<std::string_view, 3> kPomodoroPhaseNames = {"focus", "short_break",
                                                                        "long_break"};
constexpr std::string_view to_text(PomodoroPhase p) {
  return enum_text(kPomodoroPhaseNames, p);
}
constexpr std::optional<PomodoroPhase> pomodoro_phase_from_text(std::string_view t) {
  return enum_from_text<PomodoroPhase>(kPomodoroPhaseNames, t);
}

struct Pomodoro {
  PomodoroPhase phase = PomodoroPhase::focus;
  std::uint32_t focus_done = 0;  // focus phases completed since the pomodoro started
  bool operator==(const Pomodoro&) const = default;
};

// Running until a Unix millisecond.
struct Until {
  std::uint64_t ends_at_ms = 0;
  bool operator==(const Until&) const = default;
};
// Paused with this much of the phase left.
struct Paused {
  std::uint64_t left_ms = 0;
  bool operator==(const Paused&) const = default;
};
using RunState = std::variant<Until, Paused>;

struct Timer {
  RunState run = Paused{};
  std::uint64_t total_ms = 0;        // length of the current phase or countdown
  std::optional<Pomodoro> pomodoro;  // none: a plain countdown
  bool operator==(const Timer&) const = default;
};

struct Stopwatch {
  std::optional<std::uint64_t> started_at_ms;  // none while paused
  std::uint64_t elapsed_ms = 0;                // time of the earlier runs
  std::vector<std::uint64_t> laps;             // total elapsed at each lap, oldest first
  bool operator==(const Stopwatch&) const = default;
};

// "m:ss" below an hour, "h:mm:ss" from an hour on.
std::string duration_text(std::uint64_t ms);

}  // namespace orvane::core
