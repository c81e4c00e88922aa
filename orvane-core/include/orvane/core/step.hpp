#pragma once

// One step of the core: apply one message to the state and say what must happen outside.

#include <cstdint>
#include <vector>

#include "orvane/core/msg.hpp"
#include "orvane/core/state.hpp"

namespace orvane::core {

// Applies `msg` at time `now_ms` and replaces `state` with the result. The effects come in the
// fixed order: Snapshot, Active, StoreTimer, StoreSettings, the cues (only when sounds are on),
// then the rules' own effects in the order they were added. Carrying them out is the caller's.
std::vector<CoreEffect> step(CoreState& state, const CoreMsg& msg, std::uint64_t now_ms);

}  // namespace orvane::core
