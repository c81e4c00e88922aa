// Windows with web views, reached by label.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fw/result.hpp"

namespace orvane::fw {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct Monitor {
  std::string name;
  // Physical pixels.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale_factor = 1.0;
};

struct WindowOptions {
  std::string label;
  // Page of the application's own origin, relative ("glorn.html", "settings.html#hooks").
  std::string url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool decorations = true;
  // Transparent window and web view background (the page's own background shows through).
  bool transparent = false;
  bool always_on_top = false;
  bool focused = true;  // take the focus when first shown
  bool skip_taskbar = false;
  bool shadow = true;
  bool centered = false;
  bool visible = true;
  // Extra arguments for web views that take command-line switches; unused by WebKitGTK.
  // WebView2 takes them once for its browser process, which every window of the program
  // shares: the first window's arguments hold, and those of later windows are ignored.
  std::string additional_browser_args;
  // The program cannot go on without this window: when its web view cannot be made (also
  // later, where the web view is made asynchronously), the program ends with status 1.
  bool required = false;
};

enum class MemoryLevel { normal, low };

namespace detail {
struct AppCore;
}

// A handle to a window by label; copyable and usable from any thread. Operations called on
// another thread are posted to the UI thread and not awaited: they then return success when
// posted, and a failure only when the post was refused (the loop is gone). On the UI thread
// they run at once and report their own failure (e.g. the window was closed).
class Window {
 public:
  Window(std::shared_ptr<detail::AppCore> core, std::string label);

  const std::string& label() const { return label_; }

  Status set_size(LogicalSize inner);
  Status set_position(PhysicalPosition outer_top_left);
  // True: the pointer goes through the window to whatever lies below (click-through).
  Status set_ignore_cursor_events(bool ignore);
  Status unminimize();
  Status show();
  Status set_focus();
  Status set_memory_level(MemoryLevel level);  // a no-op where the web view has no such hint
  // The platform's handle of the window (an HWND on Windows), for platform code of the
  // application; none on platforms without one the application could use, or when gone.
  std::optional<std::uintptr_t> native_handle() const;

  // These read state that the UI thread keeps up to date; from another thread they see the
  // last value it recorded. None/false when the window is gone.
  bool is_visible() const;
  std::optional<double> scale_factor() const;
  std::optional<Monitor> current_monitor() const;

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
};

}  // namespace orvane::fw
