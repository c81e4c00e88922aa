#pragma once

// The JSON bodies of the hooks endpoint, read straight from the request's text. The reader is
// our own: its error descriptions name our types and fields and end with " at line L column C",
// which scripts see verbatim after "bad message: " or "bad usage report: ".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/moment.hpp"
#include "orvane/core/result.hpp"

namespace orvane::app {

// POST /notify. Every field but `text` may be left out.
struct Notify {
  std::string text;
  core::HookIcon icon = core::HookIcon::terminal;
  core::HookColor color = core::HookColor::neutral;
  std::uint64_t duration = 3;  // seconds
  bool sound = true;
  bool operator==(const Notify&) const = default;
};

struct UsageWindow {
  double used_percentage = 0;
  std::uint64_t resets_at = 0;  // Unix seconds
  bool operator==(const UsageWindow&) const = default;
};

// POST /usage/claude: the rate limits of a status-line report; its other keys are skipped.
struct RateLimits {
  std::optional<UsageWindow> five_hour;
  bool operator==(const RateLimits&) const = default;
};

// Both take the body as UTF-8 text; the failure is the reader's description of the first
// problem in document order.
Result<Notify> read_notify(std::string_view body);
Result<RateLimits> read_rate_limits(std::string_view body);

}  // namespace orvane::app
