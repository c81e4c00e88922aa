#pragma once

#include <optional>
#include <string>

namespace orvane::win {

// Today's local date as YYYY-MM-DD.
std::string local_date_text();

// 64 lower-case hexadecimal characters from 32 bytes of the system's random generator;
// none when the generator fails.
std::optional<std::string> random_hex_token();

}  // namespace orvane::win
