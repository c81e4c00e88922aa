// The Win32 side of one framework window: the top-level HWND, its styles, DPI-aware placement
// and click-through. Knows nothing of the web view it hosts.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "core.hpp"

namespace orvane::fw::detail::win32 {

// Window classes: one with the system's window brush and one that paints nothing, for
// transparent windows whose web view draws every pixel. Registered once per process.
inline constexpr wchar_t kWindowClass[] = L"orvane.fw.window";
inline constexpr wchar_t kClearWindowClass[] = L"orvane.fw.window.clear";

Status register_window_classes();

// Styles for the options, in one place, so that the tests and the creation agree.
struct WindowStyles {
  DWORD style = 0;
  DWORD ex_style = 0;
};
WindowStyles styles_for(const WindowOptions& options);

// Click-through switched on or off. The one place that decides how (see the README's manual
// check): both WS_EX_LAYERED and WS_EX_TRANSPARENT, since Windows hit-tests a window as
// transparent only with both; both are taken away again, as a layered window left behind
// keeps its own redirection and stops showing the web view's transparent pixels.
void apply_click_through(HWND hwnd, bool on);

class HostWindow {
 public:
  struct Events {
    std::function<void()> bounds_changed;         // client size changed, or restored
    std::function<void()> moved;                  // top-left moved
    std::function<void(bool)> minimized_changed;  // true when minimised
    std::function<void()> state_changed;          // visible, scale or monitor may differ
    std::function<void()> destroyed;              // the HWND is gone (WM_DESTROY)
  };

  // Creates the window (shown as the options ask).
  static Result<std::unique_ptr<HostWindow>> create(const WindowOptions& options, Events events);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  double scale() const;
  RECT client_rect() const;
  WindowRecord record() const;

  Status set_size(LogicalSize inner);
  Status set_position(PhysicalPosition outer_top_left);
  Status set_ignore_cursor_events(bool ignore);
  Status unminimize();
  Status show();
  Status set_focus();
  // Closes the window as the user would (WM_CLOSE).
  void close();

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  HostWindow(const WindowOptions& options, Events events);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  // Outer size for a client size in physical pixels at `dpi`.
  SIZE outer_size(int client_w, int client_h, UINT dpi) const;
  void apply_size(UINT dpi, UINT flags);

  WindowOptions options_;
  Events events_;
  HWND hwnd_ = nullptr;
  LogicalSize logical_size_;
};

}  // namespace orvane::fw::detail::win32
