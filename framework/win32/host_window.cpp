/*
 * Creates and drives the top-level HWND of one framework window. register_window_classes and
 * styles_for fix the class and styles from the options, and create sizes the window from a logical
 * client size converted at the window's own DPI. The object is built before its HWND and passed
 * through CreateWindowExW, so proc binds it at WM_NCCREATE and routes later messages to handle,
 * which turns sizing, moving, showing and DPI changes into Events callbacks. logical_size_ is the
 * size kept: set_size and WM_DPICHANGED both recompute the outer size from it. After WM_DESTROY,
 * hwnd_ is null and every setter fails with "the window is gone".
 */
#include "host_window.hpp"

#include <shellscalingapi.h>

#include <cmath>

#include "util.hpp"

namespace orvane::fw::detail::win32 {
namespace {

// Rounds to the nearest physical pixel: 100 logical at 144 dpi gives 150, at 120 dpi 125.
int to_physical(double logical, UINT dpi) {
  return int(std::lround(logical * double(dpi) / 96.0));
}

// A null handle, or a zero from GetDpiForWindow, falls back to 96, a scale of 1.0.
UINT dpi_of(HWND hwnd) {
  UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  return dpi ? dpi : 96;
}

// The work area of the monitor under the pointer: where the user is looking.
RECT work_area_under_cursor() {
  POINT pt{};
  GetCursorPos(&pt);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  HMONITOR m = MonitorFromPoint(pt, MONITOR_DEFAULTTOPRIMARY);
  if (m && GetMonitorInfoW(m, &mi)) return mi.rcWork;
  // If the monitor cannot be read, the primary screen's full size stands in for the work area.
  RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return r;
}

}  // namespace

Status register_window_classes() {
  // The static initialiser runs once per process; every later call returns that first outcome, a
  // failure included. A class that already exists counts as registered.
  static Status result = [] {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // false registers kWindowClass with the system window brush; true registers kClearWindowClass
    // with no brush.
    for (bool clear : {false, true}) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = &HostWindow::proc;
      wc.hInstance = instance;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      // Icon resource 1 of the executable, else the stock application icon.
      wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
      if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
      wc.hbrBackground = clear ? nullptr : reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
      wc.lpszClassName = clear ? kClearWindowClass : kWindowClass;
      if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return Status::failure(last_error_text("cannot register the window class"));
    }
    return Status::success();
  }();
  return result;
}

WindowStyles styles_for(const WindowOptions& o) {
  WindowStyles s;
  if (o.decorations) {
    s.style = WS_OVERLAPPEDWINDOW;
    // A decorated window that may not be resized loses the sizing border and the maximise box.
    if (!o.resizable) s.style &= ~DWORD(WS_THICKFRAME | WS_MAXIMIZEBOX);
  } else {
    // No caption and no frame; a popup also has no shadow of its own.
    s.style = WS_POPUP;
    if (o.resizable) s.style |= WS_THICKFRAME;
  }
  s.style |= WS_CLIPCHILDREN;
  // Without a redirection bitmap the web view's transparent pixels show what lies below;
  // the bit only counts at creation.
  if (o.transparent) s.ex_style |= WS_EX_NOREDIRECTIONBITMAP;
  if (o.always_on_top) s.ex_style |= WS_EX_TOPMOST;
  // An unowned tool window stays out of the taskbar and out of Alt+Tab.
  if (o.skip_taskbar) s.ex_style |= WS_EX_TOOLWINDOW;
  return s;
}

void apply_click_through(HWND hwnd, bool on) {
  LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  const LONG_PTR bits = WS_EX_LAYERED | WS_EX_TRANSPARENT;
  // Both bits are set or cleared together; if the style would not change, the frame refresh below
  // is skipped.
  LONG_PTR next = on ? (ex | bits) : (ex & ~bits);
  if (next == ex) return;
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, next);
  // SWP_FRAMECHANGED makes the new extended style take effect without moving, sizing, reordering
  // or activating the window.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                   SWP_NOOWNERZORDER);
}

HostWindow::HostWindow(const WindowOptions& options, Events events)
    : options_(options), events_(std::move(events)), logical_size_(options.inner_size) {}

Result<std::unique_ptr<HostWindow>> HostWindow::create(const WindowOptions& options,
                                                       Events events) {
  if (auto s = register_window_classes(); !s) return failure(s.error());
  if (options.inner_size.width < 1 || options.inner_size.height < 1)
    return failure("a window cannot be smaller than 1 x 1");
  // The constructor is private, hence new. The pointer travels as lpCreateParams to proc, and the
  // unique_ptr frees it if creation fails.
  std::unique_ptr<HostWindow> w(new HostWindow(options, std::move(events)));
  auto st = styles_for(options);
  HWND hwnd = CreateWindowExW(st.ex_style, options.transparent ? kClearWindowClass : kWindowClass,
                              widen(options.title).c_str(), st.style, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              GetModuleHandleW(nullptr), w.get());
  if (!hwnd) return failure(last_error_text("cannot create the window"));
  // The DPI is the window's own once it exists: size it in physical pixels from there.
  UINT dpi = dpi_of(hwnd);
  SIZE outer = w->outer_size(to_physical(options.inner_size.width, dpi),
                             to_physical(options.inner_size.height, dpi), dpi);
  int x = 0, y = 0;
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
  if (options.centered) {
    RECT work = work_area_under_cursor();
    // Centred on the work area: a 1920-wide area and a 720-wide window give x = 600.
    x = work.left + ((work.right - work.left) - outer.cx) / 2;
    y = work.top + ((work.bottom - work.top) - outer.cy) / 2;
  } else {
    RECT r{};
    // Otherwise keep the position the system chose for CW_USEDEFAULT.
    GetWindowRect(hwnd, &r);
    x = r.left;
    y = r.top;
  }
  SetWindowPos(hwnd, nullptr, x, y, outer.cx, outer.cy, flags);
  if (options.visible) (void)w->show();
  // Fires once after creation, even for a hidden window, so listeners see the starting state.
  if (w->events_.state_changed) w->events_.state_changed();
  return w;
}

HostWindow::~HostWindow() {
  if (hwnd_) {
    HWND h = hwnd_;
    // Clearing the events first means the WM_DESTROY that DestroyWindow sends calls no callback,
    // destroyed included.
    events_ = {};
    DestroyWindow(h);
  }
}

LRESULT CALLBACK HostWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Messages before WM_NCCREATE find no pointer in GWLP_USERDATA and go to DefWindowProcW.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<HostWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // WM_NCDESTROY is the last message, so the pointer is unbound there and no later message reaches
  // the object.
  if (msg == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  if (!self || msg == WM_NCDESTROY) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

SIZE HostWindow::outer_size(int client_w, int client_h, UINT dpi) const {
  RECT r{0, 0, client_w, client_h};
  auto st = styles_for(options_);
  // The inner size is the client area: add whatever frame the style has (none for a plain
  // popup, a sizing border for a resizable one).
  AdjustWindowRectExForDpi(&r, st.style, FALSE, st.ex_style, dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void HostWindow::apply_size(UINT dpi, UINT flags) {
  SIZE outer = outer_size(to_physical(logical_size_.width, dpi),
                          to_physical(logical_size_.height, dpi), dpi);
  // Only the size changes; position, z-order and activation stay as they are.
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
               flags | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

LRESULT HostWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  HWND hwnd = hwnd_;
  switch (msg) {
    case WM_SIZE:
      // A minimised window reports only the minimised change, since its client area is then empty;
      // restoring or maximising also reports new bounds.
      if (wp == SIZE_MINIMIZED) {
        if (events_.minimized_changed) events_.minimized_changed(true);
      } else {
        if (events_.minimized_changed) events_.minimized_changed(false);
        if (events_.bounds_changed) events_.bounds_changed();
      }
      if (events_.state_changed) events_.state_changed();
      break;
    case WM_MOVE:
    // WM_MOVING fires during a drag; state_changed waits for the final WM_MOVE.
    case WM_MOVING:
      if (events_.moved) events_.moved();
      if (msg == WM_MOVE && events_.state_changed) events_.state_changed();
      break;
    case WM_WINDOWPOSCHANGED:
      // Only show and hide positions count here; size and moves are reported by WM_SIZE and
      // WM_MOVE.
      if (events_.state_changed &&
          (reinterpret_cast<const WINDOWPOS*>(lp)->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)))
        events_.state_changed();
      break;
    case WM_DPICHANGED: {
      // Keep the requested top-left and the logical size: the suggested rectangle would move
      // a window placed at a monitor's edge off its place.
      RECT r{};
      GetWindowRect(hwnd, &r);
      // HIWORD(wp) is the new DPI; returning 0 marks the message handled, so the system applies no
      // rectangle of its own.
      UINT dpi = HIWORD(wp);
      SIZE outer = outer_size(to_physical(logical_size_.width, dpi),
                              to_physical(logical_size_.height, dpi), dpi);
      SetWindowPos(hwnd, nullptr, r.left, r.top, outer.cx, outer.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
      if (events_.state_changed) events_.state_changed();
      return 0;
    }
    case WM_GETMINMAXINFO:
      // The minimum is the logical minimum at the current DPI plus the frame; without one, the
      // system default stands.
      if (options_.min_inner_size) {
        UINT dpi = dpi_of(hwnd);
        SIZE min = outer_size(to_physical(options_.min_inner_size->width, dpi),
                              to_physical(options_.min_inner_size->height, dpi), dpi);
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize.x = min.cx;
        info->ptMinTrackSize.y = min.cy;
        return 0;
      }
      break;
    case WM_MOUSEACTIVATE:
      // A click on a window that must not take the focus leaves the foreground where it is.
      if (!options_.focused) return MA_NOACTIVATE;
      break;
    case WM_ERASEBKGND:
      // Returning 1 reports the background erased while painting nothing, so a transparent window
      // shows only the web view.
      if (options_.transparent) return 1;
      break;
    case WM_DESTROY: {
      // The callback is taken out, the events cleared and hwnd_ nulled before it runs, so anything
      // it triggers sees a window that is already gone.
      auto destroyed = std::move(events_.destroyed);
      events_ = {};
      hwnd_ = nullptr;
      if (destroyed) destroyed();
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

double HostWindow::scale() const {
  return double(dpi_of(hwnd_)) / 96.0;
}

RECT HostWindow::client_rect() const {
  RECT r{};
  if (hwnd_) GetClientRect(hwnd_, &r);
  return r;
}

WindowRecord HostWindow::record() const {
  WindowRecord r;
  if (!hwnd_) return r;
  r.visible = IsWindowVisible(hwnd_) != FALSE;
  r.scale = scale();
  r.native_handle = reinterpret_cast<std::uintptr_t>(hwnd_);
  HMONITOR m = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST);
  MONITORINFOEXW mi{};
  mi.cbSize = sizeof mi;
  if (m && GetMonitorInfoW(m, &mi)) {
    Monitor mon;
    mon.name = narrow(mi.szDevice);
    mon.x = mi.rcMonitor.left;
    mon.y = mi.rcMonitor.top;
    mon.width = mi.rcMonitor.right - mi.rcMonitor.left;
    mon.height = mi.rcMonitor.bottom - mi.rcMonitor.top;
    UINT dx = 0, dy = 0;
    // The monitor's effective DPI sets its scale; a failed query or a zero DPI falls back to the
    // window's own scale.
    mon.scale_factor = SUCCEEDED(GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dx, &dy)) && dx
                           ? double(dx) / 96.0
                           : scale();
    r.monitor = mon;
  }
  return r;
}

Status HostWindow::set_size(LogicalSize inner) {
  if (!hwnd_) return Status::failure("the window is gone");
  // Checked at 96 dpi: a width of 0.4 rounds to 0 and is refused, while 0.5 rounds to 1 and
  // passes.
  if (to_physical(inner.width, 96) < 1 || to_physical(inner.height, 96) < 1)
    return Status::failure("a window cannot be smaller than 1 x 1");
  // Stored before applying, so later DPI changes resize from the same logical size.
  logical_size_ = inner;
  apply_size(dpi_of(hwnd_), 0);
  return Status::success();
}

Status HostWindow::set_position(PhysicalPosition pos) {
  if (!hwnd_) return Status::failure("the window is gone");
  // The position is the outer top-left in physical pixels; the size stays.
  if (!SetWindowPos(hwnd_, nullptr, pos.x, pos.y, 0, 0,
                    SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER))
    return Status::failure(last_error_text("cannot move the window"));
  return Status::success();
}

Status HostWindow::set_ignore_cursor_events(bool ignore) {
  if (!hwnd_) return Status::failure("the window is gone");
  apply_click_through(hwnd_, ignore);
  return Status::success();
}

Status HostWindow::unminimize() {
  if (!hwnd_) return Status::failure("the window is gone");
  // Only a minimised window is restored, and one that must not take the focus is restored without
  // activation.
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, options_.focused ? SW_RESTORE : SW_SHOWNOACTIVATE);
  return Status::success();
}

Status HostWindow::show() {
  if (!hwnd_) return Status::failure("the window is gone");
  ShowWindow(hwnd_, options_.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
  if (events_.state_changed) events_.state_changed();
  return Status::success();
}

Status HostWindow::set_focus() {
  if (!hwnd_) return Status::failure("the window is gone");
  // Unlike unminimize, this restores with activation whatever the focused option says.
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  // The foreground lock may refuse: the window then flashes in the taskbar instead.
  SetForegroundWindow(hwnd_);
  return Status::success();
}

void HostWindow::close() {
  // Posted rather than destroyed directly: handle does not catch WM_CLOSE, so DefWindowProcW
  // destroys the window when the message arrives.
  if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

}  // namespace orvane::fw::detail::win32
