#pragma once

#include <cstdint>

namespace orvane::win {

// Adds WS_EX_NOACTIVATE to the extended style of the window with this native handle, so that
// clicks on it never activate it. False when the style could not be read or written (and always
// on the Linux host, whose windows have no such style).
bool add_no_activate_style(std::uintptr_t native_window);

}  // namespace orvane::win
