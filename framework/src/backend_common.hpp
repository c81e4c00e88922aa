// Small pieces both backends need alike.
#pragma once

#include <string>

namespace orvane::fw::detail {

// 32 hex digits from the system's random source: the token our page facilities sign their
// messages with.
std::string random_token();

// Whether `s` may go into a response header as a name (`name` true) or a value. Headers from a
// scheme handler that fail this are left out rather than trusted.
bool header_text_ok(const std::string& s, bool name);

}  // namespace orvane::fw::detail
