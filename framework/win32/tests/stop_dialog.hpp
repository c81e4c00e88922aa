// Plays the user in front of a stop's message box: on a thread of its own (the UI thread is
// inside the box's loop), waits for the box with that title, reads its text and presses OK.
#pragma once

#include <windows.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace stop_dialog {

// The text of the box, or none when no box came within the time.
inline std::future<std::optional<std::wstring>> dismiss(std::wstring title,
                                                        std::chrono::milliseconds timeout) {
  return std::async(std::launch::async, [title, timeout]() -> std::optional<std::wstring> {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    HWND box = nullptr;
    while (!(box = FindWindowW(L"#32770", title.c_str()))) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The message text is the box's static control 0xFFFF.
    wchar_t text[1024] = {};
    HWND label = GetDlgItem(box, 0xFFFF);
    if (label) GetWindowTextW(label, text, 1024);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return std::wstring(text);
  });
}

}  // namespace stop_dialog
