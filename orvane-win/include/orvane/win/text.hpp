#pragma once

// Text at the operating system's edge: Windows hands out UTF-16 that may hold unpaired
// surrogates (device names, file names, registry strings, media texts); the model only ever
// sees valid UTF-8.

#include <string>
#include <string_view>

namespace orvane::win {

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// True when every surrogate in `units` is part of a pair.
bool is_valid_utf16(std::u16string_view units);

// UTF-8 to UTF-16; malformed input is repaired first as core::repair_utf8 does (U+FFFD).
// (Validating UTF-8 is core::is_valid_utf8.)
std::u16string utf8_to_utf16(std::string_view text);

#ifdef _WIN32
// wchar_t is a UTF-16 unit on Windows.
inline std::string wide_to_utf8(std::wstring_view units) {
  return utf16_to_utf8({reinterpret_cast<const char16_t*>(units.data()), units.size()});
}
inline std::wstring utf8_to_wide(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return {reinterpret_cast<const wchar_t*>(units.data()), units.size()};
}
#endif

}  // namespace orvane::win
