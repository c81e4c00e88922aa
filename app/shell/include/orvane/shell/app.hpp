#pragma once

#include <string_view>

namespace orvane::app {

// Starts the application; never returns.
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace orvane::app
