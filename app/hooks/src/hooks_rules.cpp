// What the endpoint answers, apart from the HTTP work: the checks in the order of the reply
// table, the rate limit and the message text.

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvane/app/hooks.hpp"
#include "orvane/app/hooks_body.hpp"
#include "orvane/core/text.hpp"

namespace orvane::app {

// Builds a reply with no message for the core; the accepting branches below attach `msg`
// afterwards.
HooksResponse hooks_response(std::uint16_t status, std::string_view text) {
  return HooksResponse{status, std::string(text), std::nullopt};
}

std::string notify_text(std::string_view text) {
  std::string tidy = core::tidy_text(text);
  constexpr std::size_t kMaxChars = 120;
  std::size_t chars = 0;
  // `cut` ends up at the first byte of the 120th character, so `resize(cut)` keeps 119 characters
  // and the appended ellipsis brings the total to 120.
  std::size_t cut = tidy.size();  // byte offset where the 120th character ends
  for (std::size_t i = 0; i < tidy.size(); ++i) {
    // UTF-8 continuation bytes (`10xxxxxx`) do not start a character, so only lead bytes are
    // counted.
    if ((static_cast<unsigned char>(tidy[i]) & 0xC0) == 0x80) continue;
    if (chars == kMaxChars - 1) cut = i;
    ++chars;
  }
  // A text of exactly 120 characters comes back whole. For a 125-character text, the first 119
  // characters are kept and "…" is added.
  if (chars <= kMaxChars) return tidy;
  tidy.resize(cut);
  // tidy_text has turned every whitespace run into one plain space.
  while (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
  tidy += "\u2026";
  return tidy;
}

bool RateLimiter::admit(std::uint64_t now_ms) {
  // An entry stamped at t expires once now reaches t plus the window. Only accepted calls are
  // stored, so refused ones never extend the wait.
  while (!accepted_.empty() && accepted_.front() + kHooksRateWindowMs <= now_ms) {
    accepted_.pop_front();
  }
  if (accepted_.size() >= kHooksRateCount) return false;
  accepted_.push_back(now_ms);
  return true;
}

bool token_matches(std::string_view header, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  // The length check comes first. After it, every byte is compared and the differences are OR-ed
  // together with no early exit. The scheme must be exactly "Bearer " with that case.
  if (header.size() != kScheme.size() + token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < header.size(); ++i) {
    char want = i < kScheme.size() ? kScheme[i] : token[i - kScheme.size()];
    diff |= static_cast<unsigned char>(header[i] ^ want);
  }
  return diff == 0;
}

namespace {

std::uint64_t seconds_to_ms_saturating(std::uint64_t seconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping when multiplying by 1000 would overflow.
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

std::uint8_t used_percent(double used) {
  // Clamps to 0..100 and then truncates, so 87.9 becomes 87.
  return static_cast<std::uint8_t>(std::trunc(std::clamp(used, 0.0, 100.0)));
}

}  // namespace

HooksResponse handle_hooks_request(const HooksRequest& request, std::string_view token,
                                   bool hooks_enabled, RateLimiter& limiter,
                                   std::uint64_t monotonic_ms) {
  // The order is 401, then 403, then 404, then 405. A client without the token therefore learns
  // nothing about routes or methods.
  if (!request.authorization || !token_matches(*request.authorization, token)) {
    return hooks_response(401, "missing or wrong token: see hooks.json in Orvane's data folder");
  }
  if (!hooks_enabled) {
    return hooks_response(403, "hooks are off: switch them on in Orvane's Settings");
  }
  std::string_view path = request.target;
  // Drops any query string. When there is no '?', `find` returns npos and the whole target is
  // kept.
  path = path.substr(0, path.find('?'));
  const bool usage = path == "/usage/claude";
  if (path != "/notify" && !usage) {
    return hooks_response(404, "unknown route: POST /notify or /usage/claude");
  }
  if (request.method != "POST") return hooks_response(405, "use POST");

  if (usage) {
    auto limits = read_rate_limits(request.body);
    if (!limits) return hooks_response(400, "bad usage report: " + limits.error());
    HooksResponse accepted = hooks_response(202, "");
    // A valid report without a five-hour window still gets 202, but no message.
    if (limits->five_hour) {
      accepted.msg = core::msg::ClaudeUsage{seconds_to_ms_saturating(limits->five_hour->resets_at),
                                            used_percent(limits->five_hour->used_percentage)};
    }
    return accepted;
  }

  auto notify = read_notify(request.body);
  if (!notify) return hooks_response(400, "bad message: " + notify.error());
  // Emptiness is judged on the text as it would be shown: one made only of control
  // characters shows nothing and is refused like a blank one.
  std::string text = notify_text(notify->text);
  if (text.empty()) return hooks_response(400, "text is empty");
  // Only well-formed, non-empty messages are counted against the limit.
  if (!limiter.admit(monotonic_ms)) {
    return hooks_response(429, "slow down: at most 10 messages per 10 seconds");
  }
  const std::uint64_t duration_ms =
      notify->duration == 0 ? 1000 : std::min<std::uint64_t>(notify->duration, 30) * 1000;
  HooksResponse accepted = hooks_response(202, "");
  accepted.msg =
      core::msg::Hook{std::move(text), duration_ms, notify->sound, notify->color, notify->icon};
  return accepted;
}

}  // namespace orvane::app
