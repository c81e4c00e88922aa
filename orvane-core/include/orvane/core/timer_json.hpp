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

// The timer of a parsed state.json: none when the document is no object, has no "timer", or
// the entry does not read.
std::optional<Timer> timer_from_state(const json::Value& state);

// `state` with its "timer" set to `timer` (null when none). An existing entry keeps its place,
// a new one goes last; a document that is not an object becomes one holding only "timer".
json::Value state_with_timer(json::Value state, const std::optional<Timer>& timer);

}  // namespace orvane::core
