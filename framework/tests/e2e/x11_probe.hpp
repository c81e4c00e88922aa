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
  int input_rectangles = 0;  // 0: the pointer passes through everywhere
  int x = 0, y = 0, width = 0, height = 0;
};

// The top-level window whose WM_NAME is `title`.
std::optional<WindowFacts> window_facts(const std::string& title);
// Paints the root window one colour and publishes it as the desktop picture, so that a
// compositor draws it behind transparent windows.
bool paint_root(std::uint32_t rgb);

}  // namespace fw_probe
