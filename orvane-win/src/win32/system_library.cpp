/*
 * Loads a DLL by name from the system folder only.
 */
#include "orvane/win/system_library.hpp"

namespace orvane::win {

HMODULE load_system_library(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace orvane::win
