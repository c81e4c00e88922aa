#pragma once

// Readers of the requests that the views send with `send_intent`. Each accepts the object form
// tagged by "kind" and the array form (the kind first, then the fields in declared order), and
// fails with the one-line message that the command answers.

#include <string_view>

#include "orvane/core/intent.hpp"
#include "orvane/core/json_read.hpp"
#include "orvane/core/result.hpp"

namespace orvane::core {

Result<Intent> read_intent(const json::Value& value);
Result<TimerCommand> read_timer_command(const json::Value& value);
Result<SettingChange> read_setting_change(const json::Value& value);

// For callers that hold the request as text: parses it keeping duplicate members, so that a
// field given twice fails as "duplicate field `x`" instead of the last one silently winning.
Result<Intent> read_intent_text(std::string_view text);

}  // namespace orvane::core
