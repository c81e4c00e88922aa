#include "tray.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include <vector>

#include "seams.hpp"
#include "util.hpp"

namespace orvane::fw::detail::win32 {
namespace {

// Straight RGBA rows, top-down, to an icon with an alpha channel. The mask is unused with
// 32-bit colour but must exist.
HICON make_icon(const Icon& icon) {
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = LONG(icon.width);
  h.bV5Height = -LONG(icon.height);
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00ff0000;
  h.bV5GreenMask = 0x0000ff00;
  h.bV5BlueMask = 0x000000ff;
  h.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color =
      CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!color || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  std::size_t n = std::size_t(icon.width) * icon.height;
  for (std::size_t i = 0; i < n; ++i) {
    out[i * 4 + 0] = icon.rgba[i * 4 + 2];
    out[i * 4 + 1] = icon.rgba[i * 4 + 1];
    out[i * 4 + 2] = icon.rgba[i * 4 + 0];
    out[i * 4 + 3] = icon.rgba[i * 4 + 3];
  }
  std::vector<std::uint8_t> mask_bits(((icon.width + 15) / 16) * 2 * icon.height, 0);
  HBITMAP mask = CreateBitmap(int(icon.width), int(icon.height), 1, 1, mask_bits.data());
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = color;
  ii.hbmMask = mask;
  HICON result = mask ? CreateIconIndirect(&ii) : nullptr;
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return result;
}

// A menu text is shown as written: an '&' never turns the next letter into a mnemonic.
std::wstring menu_text(const std::string& text) {
  std::wstring out;
  for (wchar_t c : widen(text)) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

constexpr UINT_PTR kRetryTimer = 1;

Status register_owner_class() {
  static Status result = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTrayOwnerClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return Status::failure(last_error_text("cannot register the tray window class"));
    return Status::success();
  }();
  return result;
}

}  // namespace

TrayIcon::TrayIcon(const TrayOptions& options, std::function<void(std::string)> chosen,
                   std::function<void(std::string)> given_up)
    : options_(options), chosen_(std::move(chosen)), given_up_(std::move(given_up)) {}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const TrayOptions& options,
                                                   std::function<void(std::string)> chosen,
                                                   std::function<void(std::string)> given_up) {
  if (auto s = register_owner_class(); !s) return failure(s.error());
  std::unique_ptr<TrayIcon> t(new TrayIcon(options, std::move(chosen), std::move(given_up)));
  if (options.icon) {
    const auto& icon = *options.icon;
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
      return failure("the tray icon's pixels do not match its size");
    t->icon_ = make_icon(icon);
    if (!t->icon_) return failure(last_error_text("cannot make the tray icon"));
  }
  // A top-level (hidden) owner, not a message-only window: only top-level windows hear the
  // TaskbarCreated broadcast after Explorer restarts.
  t->owner_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayOwnerClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!t->owner_) return failure(last_error_text("cannot create the tray window"));
  SetWindowLongPtrW(t->owner_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(t.get()));
  SetWindowLongPtrW(t->owner_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TrayIcon::proc));
  t->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  t->place();
  return t;
}

void TrayIcon::place() {
  if (add()) return;
  if (retrying_) return;
  // At a busy sign-in the shell is known to time out on the first add, or the taskbar is not
  // there yet: keep trying for a while, on its broadcast and on a timer.
  retrying_ = true;
  first_try_ = recovery().now();
  SetTimer(owner_, kRetryTimer, UINT(recovery().tray_interval.count()), nullptr);
}

void TrayIcon::retry() {
  if (add()) return;
  // An icon the shell took once this session is lost only with its taskbar (Explorer
  // restarting, slowly or again and again): the program runs on and the icon comes back when
  // the shell takes it. Only a shell that never took it is a reason to stop.
  if (shown_) return;
  if (recovery().now() - first_try_ < recovery().tray_limit) return;
  KillTimer(owner_, kRetryTimer);
  retrying_ = false;
  if (given_up_) given_up_(error_text("the system's reason", HRESULT_FROM_WIN32(add_error_)));
}

bool TrayIcon::add() {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = owner_;
  nid.uID = 1;
  nid.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
  nid.uCallbackMessage = kTrayCallbackMessage;
  nid.hIcon = icon_;
  auto tip = widen(options_.tooltip);
  // The tip holds 127 units and the terminator; never cut a surrogate pair in half.
  std::size_t n = std::min<std::size_t>(tip.size(), 127);
  if (n > 0 && n < tip.size() && tip[n - 1] >= 0xD800 && tip[n - 1] <= 0xDBFF) --n;
  tip.copy(nid.szTip, n);
  nid.szTip[n] = L'\0';
  auto& seam = recovery();
  ++seam.tray_adds_tried;
  bool refused = seam.failing_tray_adds > 0;
  if (refused) --seam.failing_tray_adds;
  // A timed-out add may still have put the icon in place: then only a change finds it there.
  if (refused || (!Shell_NotifyIconW(NIM_ADD, &nid) && !Shell_NotifyIconW(NIM_MODIFY, &nid))) {
    add_error_ = refused ? ERROR_TIMEOUT : GetLastError();
    if (add_error_ == 0) add_error_ = ERROR_TIMEOUT;
    return false;
  }
  nid.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &nid);
  if (!shown_) ++seam.tray_icons_shown;
  shown_ = true;
  if (retrying_) {
    KillTimer(owner_, kRetryTimer);
    retrying_ = false;
  }
  return true;
}

TrayIcon::~TrayIcon() {
  if (owner_) {
    if (retrying_) KillTimer(owner_, kRetryTimer);
    // Without NIM_DELETE a dead icon stays until the pointer passes over it.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = owner_;
    nid.uID = 1;
    if (Shell_NotifyIconW(NIM_DELETE, &nid) && shown_) --recovery().tray_icons_shown;
    SetWindowLongPtrW(owner_, GWLP_USERDATA, 0);
    DestroyWindow(owner_);
  }
  if (icon_) DestroyIcon(icon_);
}

void TrayIcon::show_menu(POINT at) {
  if (menu_open_) return;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (std::size_t i = 0; i < options_.menu.size(); ++i) {
    const auto& item = options_.menu[i];
    if (item.separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), UINT_PTR(i + 1),
                  menu_text(item.text).c_str());
    }
  }
  // The owner in the foreground, and a message after the menu, are what let the menu close
  // on a click elsewhere.
  SetForegroundWindow(owner_);
  UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  menu_open_ = true;
  UINT chosen = UINT(TrackPopupMenuEx(
      menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y,
      owner_, nullptr));
  menu_open_ = false;
  PostMessageW(owner_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // A grayed item can never be returned; check anyway, as the menu is ours to trust least.
  if (chosen == 0 || chosen > options_.menu.size()) return;
  const auto& item = options_.menu[chosen - 1];
  if (item.separator || !item.enabled) return;
  if (chosen_) chosen_(item.id);
}

LRESULT CALLBACK TrayIcon::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == kTrayCallbackMessage) {
    switch (LOWORD(lp)) {
      case WM_CONTEXTMENU:
      case NIN_SELECT:
      case NIN_KEYSELECT: {
        // The icon has no primary action: either click opens the menu.
        POINT at{GET_X_LPARAM(wp), GET_Y_LPARAM(wp)};
        self->show_menu(at);
        return 0;
      }
      default:
        return 0;
    }
  }
  if (msg == self->taskbar_created_ && self->taskbar_created_ != 0) {
    // A new taskbar (Explorer restarted, or the first one at sign-in) has none of our icons.
    if (self->retrying_) {
      self->retry();
    } else {
      self->place();
    }
    return 0;
  }
  if (msg == WM_TIMER && wp == kRetryTimer) {
    self->retry();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace orvane::fw::detail::win32
