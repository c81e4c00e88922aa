/*
 * The pointer watcher's thread loop, which never returns. Each tick it asks pointer_begin_tick
 * whether to recheck the monitor; if so, and the rectangle changed, it stores the new one and
 * moves the glorn. It then builds a PointerSample from the stored rectangle, a device reading,
 * milliseconds since start and the glorn size. pointer_finish_tick turns that sample into signals,
 * sent as core messages, plus an optional click-through change and the next sleep. PointerState
 * stays local to this thread, while hover mode, monitor and size come from Shared.
 */
#include "orvane/shell/pointer_watch.hpp"

#include <chrono>
#include <thread>

#include "orvane/shell/pointer_tick.hpp"
#include "orvane/shell/state.hpp"
#include "orvane/shell/windows.hpp"
#include "orvane/win/monitors.hpp"

namespace orvane::app {

namespace {

// pointer_left has no return of its own: it falls through to the final return, which also answers
// for any value outside the enum.
core::CoreMsg to_msg(PointerSignal s) {
  switch (s) {
    case PointerSignal::reveal:
      return core::msg::Reveal{};
    case PointerSignal::reveal_press:
      return core::msg::RevealPress{};
    case PointerSignal::hover_open:
      return core::msg::HoverOpen{};
    case PointerSignal::pointer_left:
      break;
  }
  return core::msg::PointerLeft{};
}

}  // namespace

void pointer_watch(fw::Window window, Sender<core::CoreMsg> core, std::shared_ptr<Shared> shared) {
  PointerDevice device;
  const auto started = std::chrono::steady_clock::now();
  // Seeding with the current hover mode keeps the first tick from counting as a mode change.
  PointerState state = pointer_start(shared->hover_mode.get());
  for (;;) {
    if (pointer_begin_tick(state, shared->hover_mode.get())) {
      // A name that matches no monitor leaves the stored rectangle and the window where they are.
      if (auto rect = win::monitor_by_name(shared->monitor_name.get())) {
        // Placement only posts to the UI thread, so holding the lock here cannot deadlock.
        shared->monitor_rect.with([&](win::MonitorRect& stored) {
          if (!(stored == *rect)) {  // a NaN scale always counts as changed
            stored = *rect;
            place_glorn_window(window, *rect);
          }
        });
      }
    }
    // Read after the check, so a rectangle stored above already applies to this tick.
    const win::MonitorRect rect = shared->monitor_rect.get();
    PointerSample in;
    in.left = rect.left;
    in.top = rect.top;
    in.right = rect.right;
    in.scale = rect.scale;
    // A failed read leaves x and y empty, so the tick returns early with a 50 ms sleep and no
    // signals.
    if (auto reading = device.read()) {
      in.x = reading->x;
      in.y = reading->y;
      in.pressed = reading->pressed;
    }
    // The steady clock only goes forward, so the tick's now-minus-start differences cannot wrap.
    in.now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count());
    in.size = shared->glorn_size.get();

    PointerStep step = pointer_finish_tick(state, in);
    for (auto s : step.signals) core.send(to_msg(s));
    // Set only when the tick reports a change.
    if (step.set_click_through) (void)window.set_ignore_cursor_events(*step.set_click_through);
    std::this_thread::sleep_for(std::chrono::milliseconds(step.sleep_ms));
  }
}

}  // namespace orvane::app
