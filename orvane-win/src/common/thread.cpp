#include "orvane/win/thread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <process.h>
#else
#include <pthread.h>
#endif

namespace orvane {

namespace {
std::atomic<const char*> stop_title{nullptr};
}

void show_stops_titled(const char* title) {
  stop_title.store(title);
}

void fatal(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
#ifdef _WIN32
  if (const char* title = stop_title.load()) {
    auto wide = [](std::string_view utf8) {
      std::wstring out(utf8.size(), L'\0');
      int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(),
                                  int(out.size()));
      out.resize(std::size_t(n > 0 ? n : 0));
      return out;
    };
    MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
  }
#endif
  std::_Exit(1);
}

namespace {

using Body = std::function<void()>;

#ifdef _WIN32

unsigned __stdcall thread_entry(void* arg) {
  std::unique_ptr<Body> body(static_cast<Body*>(arg));
  (*body)();
  return 0;
}

// Win32 threads rather than pthreads here: MinGW's pthread_attr_setstacksize passes the size
// to the system as a commit, so every thread would take its whole stack out of the commit
// charge at once. As a reservation the pages are committed as the stack grows.
HANDLE start(Body body, std::size_t stack_size, std::string_view failure_text) {
  auto* heap_body = new Body(std::move(body));
  auto handle = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_entry, heap_body,
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!handle) {
    delete heap_body;
    fatal(failure_text);
  }
  return handle;
}

#else

void* thread_entry(void* arg) {
  std::unique_ptr<Body> body(static_cast<Body*>(arg));
  (*body)();
  return nullptr;
}

// pthreads are the only portable way to choose a thread's stack size; glibc maps the stack
// and commits it page by page as it is touched.
pthread_t start(Body body, std::size_t stack_size, std::string_view failure_text) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) fatal(failure_text);
  pthread_attr_setstacksize(&attr, stack_size);
  auto* heap_body = new Body(std::move(body));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_entry, heap_body);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap_body;
    fatal(failure_text);
  }
  return thread;
}

#endif

}  // namespace

void spawn_detached(std::function<void()> body, std::size_t stack_size) {
#ifdef _WIN32
  CloseHandle(start(std::move(body), stack_size, "failed to spawn thread"));
#else
  pthread_detach(start(std::move(body), stack_size, "failed to spawn thread"));
#endif
}

JoinedThread::JoinedThread(std::function<void()> body, std::size_t stack_size,
                           std::string_view failure_text)
#ifdef _WIN32
    : handle_(reinterpret_cast<std::uintptr_t>(start(std::move(body), stack_size, failure_text))){}
#else
    : handle_(static_cast<std::uintptr_t>(start(std::move(body), stack_size, failure_text))) {
}
#endif

      JoinedThread::~JoinedThread() {
#ifdef _WIN32
  auto thread = reinterpret_cast<HANDLE>(handle_);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
#endif
}

void run_joined(std::function<void()> body, std::size_t stack_size, std::string_view failure_text) {
  JoinedThread thread(std::move(body), stack_size, failure_text);
}

}  // namespace orvane
