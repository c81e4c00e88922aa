// What the X server says about a window, read without the toolkit's help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fw_probe {

struct WindowFacts {
  int depth = 0;
  bool keep_above = false;
  bool skip_taskbar = false;
  bool undecorated = false;
  int input_rectangles = 0;    // 0: the pointer passes through everywhere
  bool input_hint = true;      // WM_HINTS: the window takes keyboard input
  bool take_focus = false;     // WM_PROTOCOLS offers WM_TAKE_FOCUS
  bool delete_window = false;  // WM_PROTOCOLS offers WM_DELETE_WINDOW
  int x = 0, y = 0, width = 0, height = 0;
};

// The top-level window whose WM_NAME is `title`.
std::optional<WindowFacts> window_facts(const std::string& title);
// Paints the root window one colour and publishes it as the desktop picture, so that a
// compositor draws it behind transparent windows.
bool paint_root(std::uint32_t rgb);
// Gives the keyboard focus to the window titled `title`, as a window manager would.
bool give_focus(const std::string& title);
// The title of the top-level window that has the keyboard focus, or "" when none has it.
std::string focused_title();
// Sends the window a WM_TAKE_FOCUS message, as a window manager does when the window is
// clicked.
bool offer_take_focus(const std::string& title);

}  // namespace fw_probe
