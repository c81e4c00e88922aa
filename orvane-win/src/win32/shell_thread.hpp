#pragma once

#include <functional>

namespace orvane::win {

// Runs `body` on a short-lived thread of its own in a single-threaded COM apartment, the
// apartment that the shell's verbs and their extensions expect, and returns at once.
void run_on_shell_thread(std::function<void()> body);

}  // namespace orvane::win
