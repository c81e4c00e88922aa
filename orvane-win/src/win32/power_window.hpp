#pragma once

#include <windows.h>

namespace orvane::win {

// How read_power_status asks for the power status: GetSystemPowerStatus, unless another query
// stands in its place, as a test puts one to play statuses the machine it runs on cannot show
// (a battery at a given charge, a desktop without one). Null puts GetSystemPowerStatus back.
using PowerStatusQuery = BOOL(WINAPI*)(LPSYSTEM_POWER_STATUS);
void set_power_status_query(PowerStatusQuery query);

// The window procedure of the class "OrvanePower".
LRESULT CALLBACK power_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers the class, creates the message-only window and asks for the power-setting and
// resume notifications on it; null when the window cannot be created.
HWND create_power_window();

}  // namespace orvane::win
