#include "orvane/win/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orvane {

void fatal(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

namespace {

void* thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// Both targets use pthreads: MinGW-w64's posix thread model provides them over Win32
// threads, and it is the only portable way to choose a thread's stack size.
pthread_t start(std::function<void()> body, std::size_t stack_size, std::string_view failure_text) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) fatal(failure_text);
  pthread_attr_setstacksize(&attr, stack_size);
  auto* heap_body = new std::function<void()>(std::move(body));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_entry, heap_body);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap_body;
    fatal(failure_text);
  }
  return thread;
}

}  // namespace

void spawn_detached(std::function<void()> body, std::size_t stack_size) {
  pthread_detach(start(std::move(body), stack_size, "failed to spawn thread"));
}

void run_joined(std::function<void()> body, std::size_t stack_size,
                std::string_view failure_text) {
  pthread_join(start(std::move(body), stack_size, failure_text), nullptr);
}

}  // namespace orvane
