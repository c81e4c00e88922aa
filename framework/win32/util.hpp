// Small pieces every file of the Win32 backend needs: text conversion and error text.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace orvane::fw::detail::win32 {

// UTF-8 -> UTF-16. Invalid sequences become U+FFFD, as Windows converts them.
inline std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

// UTF-16 -> UTF-8. Unpaired surrogates become U+FFFD, so the result is always valid UTF-8.
inline std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

inline std::string narrow(const wchar_t* s) {
  return s ? narrow(std::wstring_view(s)) : std::string();
}

// "what: the system's text (0x80070002)", the one place HRESULTs and Win32 errors become text.
inline std::string error_text(const std::string& what, HRESULT hr) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n && buffer ? narrow(std::wstring_view(buffer, n)) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  return what + ": " + (text.empty() ? std::string("error") : text) + " (" + code + ")";
}

inline std::string last_error_text(const std::string& what) {
  return error_text(what, HRESULT_FROM_WIN32(GetLastError()));
}

}  // namespace orvane::fw::detail::win32
