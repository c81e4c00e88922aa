// The pointer query lives apart from the watcher: Xlib's macros (Status, Bool, None) must not
// leak into code that uses the framework's types.
#include "orvane/shell/pointer_watch.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <X11/Xlib.h>
#endif

namespace orvane::app {

#ifdef _WIN32

PointerDevice::PointerDevice() = default;
PointerDevice::~PointerDevice() = default;

std::optional<PointerReading> PointerDevice::read() {
  POINT p;
  if (!GetCursorPos(&p)) return std::nullopt;
  bool pressed = false;
  for (int key : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON}) {
    if (GetAsyncKeyState(key) & 0x8000) {
      pressed = true;
      break;
    }
  }
  return PointerReading{static_cast<double>(p.x), static_cast<double>(p.y), pressed};
}

#else

PointerDevice::PointerDevice() : handle_(XOpenDisplay(nullptr)) {}

PointerDevice::~PointerDevice() {
  if (handle_) XCloseDisplay(static_cast<Display*>(handle_));
}

std::optional<PointerReading> PointerDevice::read() {
  auto* display = static_cast<Display*>(handle_);
  if (!display) return std::nullopt;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x,
                     &win_y, &mask)) {
    return std::nullopt;  // the pointer is on another screen
  }
  bool pressed = (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
  return PointerReading{static_cast<double>(root_x), static_cast<double>(root_y), pressed};
}

#endif

}  // namespace orvane::app
