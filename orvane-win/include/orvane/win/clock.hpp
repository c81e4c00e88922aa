#pragma once

#include <cstdint>

namespace orvane::win {

// Unix time in milliseconds from the system's precise clock, rounded down; 0 before 1970.
std::uint64_t now_ms();

}  // namespace orvane::win
