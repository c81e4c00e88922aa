#include "orvane/win/monitors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/rules.hpp"
#include "linux/window_scale.hpp"

namespace orvane::win {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// One connection per thread, kept for the thread's life: the pointer watcher asks every 60 ticks,
// and a fresh connection each time costs an X handshake (milliseconds on a busy server). Xlib
// connections are not shared between threads here, so each thread that asks gets its own.
Display* thread_display() {
  thread_local std::unique_ptr<Display, DisplayCloser> display;
  // A busy X server now and then refuses a connection that it takes a moment later; start-up must
  // not end for that, so try a few times. A thread left without one tries again at its next call.
  for (int attempt = 0; !display && attempt < 4; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25 * attempt));
    display.reset(XOpenDisplay(nullptr));
  }
  return display.get();
}

}  // namespace

std::vector<MonitorInfo> list_monitors() {
  std::vector<MonitorInfo> out;
  Display* d = thread_display();
  if (!d) return out;
  Window root = DefaultRootWindow(d);
  // The scale the toolkit draws at, not one derived from the monitor's size: the window's
  // position is computed in physical pixels here and turned back into GTK's units there.
  const double scale = gtk_window_scale(d);
  int event_base = 0;
  int error_base = 0;
  if (XRRQueryExtension(d, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
    for (int i = 0; monitors && i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      MonitorInfo info;
      if (char* name = XGetAtomName(d, m.name)) {
        info.name = name;
        XFree(name);
      }
      info.left = m.x;
      info.top = m.y;
      info.right = m.x + m.width;
      info.bottom = m.y + m.height;
      info.primary = m.primary != 0;
      info.scale = scale;
      out.push_back(std::move(info));
    }
    if (monitors) XRRFreeMonitors(monitors);
  }
  if (out.empty()) {
    // A server without RandR monitors still has its screen.
    int screen = DefaultScreen(d);
    out.push_back(MonitorInfo{"screen", 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen),
                              scale, true});
  }
  bool any_primary = false;
  for (const MonitorInfo& m : out) any_primary = any_primary || m.primary;
  // X may name no primary output; the one at the origin then plays its part, as on Windows.
  if (!any_primary) {
    MonitorInfo* pick = &out.front();
    for (MonitorInfo& m : out) {
      if (m.left <= 0 && m.top <= 0 && m.right > 0 && m.bottom > 0) pick = &m;
    }
    pick->primary = true;
  }
  sort_primary_first(out);
  return out;
}

std::optional<MonitorRect> monitor_by_name(const std::optional<std::string>& name) {
  return choose_monitor(list_monitors(), name);
}

}  // namespace orvane::win
