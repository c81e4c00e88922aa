#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace orvane {

inline constexpr std::size_t default_thread_stack = 2u << 20;  // 2 MiB
inline constexpr std::size_t context_thread_stack = 8u << 20;  // 8 MiB

// Writes `text` and a line feed to standard error and ends the whole process with status 1,
// whichever thread calls it; no other thread runs on.
[[noreturn]] void fatal(std::string_view text);

// A program of the Windows GUI subsystem has a standard error that nobody reads. While a title is
// set, a stop on Windows also shows its text in a message box with that title, owned by no
// window, and the process ends once it is dismissed; start-up sets it until the main loop runs.
// nullptr: standard error alone. The title is kept, not copied (a string literal).
void show_stops_titled(const char* title);

// Starts a plain detached thread with an explicit stack size. A thread that cannot be
// started is a stop: "failed to spawn thread".
void spawn_detached(std::function<void()> body, std::size_t stack_size = default_thread_stack);

// Starts a thread with an explicit stack size and waits for it to end. A thread that cannot be
// started is a stop with `failure_text`.
void run_joined(std::function<void()> body, std::size_t stack_size,
                std::string_view failure_text = "failed to spawn thread");

// A thread with an explicit stack size that its owner waits for: the destructor returns once the
// body has ended, so nothing the body uses may be gone before it. A thread that cannot be started
// is a stop with `failure_text`.
class JoinedThread {
 public:
  explicit JoinedThread(std::function<void()> body, std::size_t stack_size = default_thread_stack,
                        std::string_view failure_text = "failed to spawn thread");
  ~JoinedThread();
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;

 private:
  std::uintptr_t handle_;  // a HANDLE on Windows, a pthread_t elsewhere
};

}  // namespace orvane
