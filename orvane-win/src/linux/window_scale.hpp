#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::win {

// The integer value of the setting `name` in an XSETTINGS property (the settings manager's
// _XSETTINGS_SETTINGS); none when it is missing, not an integer, or the data is damaged.
std::optional<std::int32_t> xsettings_int(const std::vector<unsigned char>& data,
                                          std::string_view name);

// The scale GTK gives its windows on this display, so that our physical-pixel arithmetic
// agrees with GTK's own: GDK_SCALE when set, else the settings manager's
// Gdk/WindowScalingFactor, else 1. GTK on X11 uses one scale for every monitor.
int gtk_window_scale(Display* display);

}  // namespace orvane::win
