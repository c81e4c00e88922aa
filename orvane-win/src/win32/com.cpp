/*
 * Turns an HRESULT into its hex code, followed by the system's message for it when the system has
 * one.
 */
#include "win32/com.hpp"

#include <cstdio>

#include "orvane/win/text.hpp"

namespace orvane::win {

std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  std::string text = code;
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length > 0 && message) {
    // System messages end in a line break, so trailing CR, LF and spaces are cut; a message made
    // only of these adds no text.
    while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n' ||
                          message[length - 1] == L' ')) {
      --length;
    }
    if (length > 0) text += " " + wide_to_utf8({message, length});
  }
  LocalFree(message);
  return text;
}

}  // namespace orvane::win
