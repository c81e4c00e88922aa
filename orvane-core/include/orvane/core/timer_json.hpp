#pragma once

// The countdown or pomodoro as kept under "timer" in state.json:
//   {"run":{"Until":{"ends_at_ms":N}},"total_ms":N,"pomodoro":{"phase":"focus","focus_done":0}}
//   {"run":{"Paused":{"left_ms":N}},"total_ms":N,"pomodoro":null}

#include <optional>

#include "orvane/core/json_read.hpp"
#include "orvane/core/result.hpp"
#include "orvane/core/timer.hpp"

namespace orvane::core {

// Accepts the object form (unknown keys ignored, "pomodoro" missing or null for a countdown)
// and the array form [run, total_ms, pomodoro?].
Result<Timer> read_timer(const json::Value& value);

json::Value timer_to_json(const Timer& timer);
json::Value timer_to_json(const std::optional<Timer>& timer);  // null when none

}  // namespace orvane::core
