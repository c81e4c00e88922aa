#pragma once

#include <memory>
#include <optional>

#include "fw/window.hpp"
#include "orvane/core/msg.hpp"
#include "orvane/win/channel.hpp"

namespace orvane::app {

struct Shared;

// The pointer as the system reports it: physical pixels of the virtual screen.
struct PointerReading {
  double x = 0;
  double y = 0;
  bool pressed = false;  // left, right or middle button down
};

// The thread's own view of the pointer (on X11 a connection of its own, so the UI thread's
// display is never touched from here).
class PointerDevice {
 public:
  PointerDevice();
  ~PointerDevice();
  PointerDevice(const PointerDevice&) = delete;
  PointerDevice& operator=(const PointerDevice&) = delete;

  std::optional<PointerReading> read();

 private:
  void* handle_ = nullptr;
};

// The pointer watcher's thread body; never returns.
[[noreturn]] void pointer_watch(fw::Window window, Sender<core::CoreMsg> core,
                                std::shared_ptr<Shared> shared);

}  // namespace orvane::app
