#include "orvane/win/window_style.hpp"

#include <windows.h>

namespace orvane::win {

bool add_no_activate_style(std::uintptr_t native_window) {
  HWND hwnd = reinterpret_cast<HWND>(native_window);
  if (!IsWindow(hwnd)) return false;
  SetLastError(ERROR_SUCCESS);
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  if (style == 0 && GetLastError() != ERROR_SUCCESS) return false;
  // A previous value of 0 is only a failure when the last error says so.
  SetLastError(ERROR_SUCCESS);
  if (SetWindowLongPtrW(hwnd, GWL_EXSTYLE, style | WS_EX_NOACTIVATE) == 0 &&
      GetLastError() != ERROR_SUCCESS)
    return false;
  return true;
}

}  // namespace orvane::win
