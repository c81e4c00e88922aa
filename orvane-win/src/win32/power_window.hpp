#pragma once

#include <windows.h>

namespace orvane::win {

// The window procedure of the class "OrvanePower".
LRESULT CALLBACK power_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers the class, creates the message-only window and asks for the power-setting and
// resume notifications on it; null when the window cannot be created.
HWND create_power_window();

}  // namespace orvane::win
