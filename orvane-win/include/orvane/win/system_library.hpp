#pragma once

// Windows build only. Libraries of the system that the program loads at run time, taken from
// System32 and nowhere else: the default search looks in the program's own folder first, so a
// file of the same name put beside the program would be loaded in their place.

#include <windows.h>

namespace orvane::win {

// The library, loaded from System32 (and kept loaded for the life of the process); null when it
// is not there, with the reason in GetLastError.
HMODULE load_system_library(const wchar_t* name);

// The entry point `symbol` of the System32 library `library`, as a function pointer of type
// Function; null when the library or the entry point is missing, with the reason in
// GetLastError.
template <typename Function>
Function system_function(const wchar_t* library, const char* symbol) {
  HMODULE module = load_system_library(library);
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, symbol)));
}

}  // namespace orvane::win
