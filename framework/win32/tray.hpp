// One notification-area icon with its right-click menu.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core.hpp"

namespace orvane::fw::detail::win32 {

// The owner window's class and the message the shell sends it for icon events.
inline constexpr wchar_t kTrayOwnerClass[] = L"orvane.fw.tray";
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;

class TrayIcon {
 public:
  // `chosen` runs on the UI thread with the id of the menu item the user picked. An icon the
  // shell refuses is tried again (Recovery in seams.hpp): one the shell never took for the time
  // allowed makes `given_up` run with the system's reason; one it took before (and lost with a
  // restarted taskbar) is tried again for as long as it takes.
  static Result<std::unique_ptr<TrayIcon>> create(const TrayOptions& options,
                                                  std::function<void(std::string)> chosen,
                                                  std::function<void(std::string)> given_up);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  HWND owner() const { return owner_; }
  // Opens the menu at the pointer and waits until it closes, as a right click does.
  void show_menu(POINT at);

 private:
  TrayIcon(const TrayOptions& options, std::function<void(std::string)> chosen,
           std::function<void(std::string)> given_up);
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  bool add();
  // Adds the icon, or keeps trying.
  void place();
  void retry();

  TrayOptions options_;
  std::function<void(std::string)> chosen_;
  std::function<void(std::string)> given_up_;
  HWND owner_ = nullptr;
  bool retrying_ = false;
  bool shown_ = false;
  DWORD add_error_ = 0;
  std::chrono::steady_clock::time_point first_try_;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  bool menu_open_ = false;
};

}  // namespace orvane::fw::detail::win32
