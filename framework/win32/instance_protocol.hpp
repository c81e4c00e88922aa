// What the one-instance guard's window understands, for the guard and for the tests that play
// a later launch or a forger.
#pragma once

#include <windows.h>

#include <string>

namespace orvane::fw::detail::win32 {

// Marks our messages among the WM_COPYDATA that something else might send.
inline constexpr ULONG_PTR kHandOverTag = 0x4F52564E;  // "ORVN": a later launch's arguments
inline constexpr ULONG_PTR kQuitTag = 0x4F525651;      // "ORVQ": quit, with the instance's key
inline constexpr std::size_t kQuitKeySize = 32;

inline std::wstring instance_class(const std::wstring& identifier, const std::wstring& sid) {
  return identifier + L"-instance-" + sid;
}
inline std::wstring instance_mutex(const std::wstring& identifier, const std::wstring& sid) {
  return L"Local\\" + identifier + L"-" + sid;
}
// The section that holds the running instance's quit key; only this user may open it.
inline std::wstring quit_key_name(const std::wstring& identifier, const std::wstring& sid) {
  return L"Local\\" + identifier + L"-quit-" + sid;
}

// The SID of the user this process runs as, in text form ("unknown" when it cannot be read).
std::wstring user_sid();

}  // namespace orvane::fw::detail::win32
