// Windows: whether the web view runtime that the windows need is on this computer, found by the
// very rule the windows find it with, so that an installer can say so before anything else.
#pragma once

#ifdef _WIN32

#include <filesystem>

#include "fw/result.hpp"

namespace orvane::fw {

// The runtime's client DLL that a window would load; the failure says what is missing.
Result<std::filesystem::path> find_webview_runtime();

}  // namespace orvane::fw

#endif
