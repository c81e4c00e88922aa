/*
 * Helpers for the tests that start child_probe: its path sits beside the running test binary, a
 * holding probe's marker file is polled until it can be parsed, and processes are checked or ended
 * by id. InheritingChild starts a process that inherits every inheritable handle or descriptor and
 * keeps its id (on Windows also its handle). Once wait has seen the exit, the child counts as
 * reaped, and the destructor kills and reaps only a child that was not. refused checks whether a
 * loopback port has no listener left.
 */
#include "children.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "orvane/win/text.hpp"
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace orvane::test {

namespace fs = std::filesystem;

fs::path child_probe_exe() {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path() / L"orvane_child_probe.exe";
#else
  return fs::read_symlink("/proc/self/exe").parent_path() / "orvane_child_probe";
#endif
}

// The do-while reads the file at least once, even with a zero limit, then polls every 20 ms. One
// character (the newline) is skipped after the id. A file not yet complete fails to parse or gives
// no pid above 0, and is tried again.
std::optional<Marker> wait_for_marker(const fs::path& path, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    std::ifstream in(path, std::ios::binary);
    Marker marker;
    std::string exe;
    if (in >> marker.pid && in.ignore() && std::getline(in, exe) && marker.pid > 0) {
      marker.exe = exe;
      return marker;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

#ifdef _WIN32

// A process that cannot be opened, because it is gone or access is refused, counts as not alive.
bool process_alive(long long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

void end_process(long long pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return;
  TerminateProcess(h, 1);
  WaitForSingleObject(h, 5000);
  CloseHandle(h);
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::string& arg) {
  // Backslashes are counted and written only when the next character is known. Before a quote they
  // are doubled plus one, elsewhere they are kept as they are. For example a\"b becomes "a\\\"b".
  std::wstring in = win::utf8_to_wide(arg), out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : in) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

InheritingChild::InheritingChild(const std::vector<std::string>& args) {
  const fs::path exe = args.at(0);
  std::wstring line = quoted(exe.string());
  for (std::size_t i = 1; i < args.size(); ++i) line += L" " + quoted(args[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Handle inheritance is on, so every inheritable handle of this process passes down. On failure
  // process_ stays null and pid_ stays -1, so started() is false.
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process))
    return;
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  pid_ = process.dwProcessId;
}

InheritingChild::~InheritingChild() {
  if (!process_) return;
  // Only a child that wait has not seen end is terminated, with up to 5 s for it to go.
  if (!reaped_) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
  }
  CloseHandle(process_);
}

std::optional<int> InheritingChild::wait(std::chrono::milliseconds limit) {
  if (!process_) return std::nullopt;
  if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  reaped_ = true;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

#else

// Signal 0 only tests whether the id exists. The state is read after the last ')', since the
// command name in parentheses may itself hold one. An unreadable stat file leaves the line empty,
// which counts as alive.
bool process_alive(long long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // A zombie has ended; whoever adopted it may take a while to reap it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || line.compare(close, 3, ") Z") != 0;
}

void end_process(long long pid) {
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

InheritingChild::InheritingChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // No file actions are given, so every descriptor without close-on-exec reaches the child.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) pid_ = pid;
}

InheritingChild::~InheritingChild() {
  // The kill is followed by a blocking waitpid, retried on EINTR, so no zombie is left.
  if (pid_ <= 0 || reaped_) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  while (::waitpid(static_cast<pid_t>(pid_), nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<int> InheritingChild::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG polling every 10 ms keeps the limit. A child ended by a signal reports 128.
    const pid_t done = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

#endif

bool refused(std::uint16_t port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  // Only a refused connection counts. A successful connect, a timeout or any other error gives
  // false.
  return ec == boost::asio::error::connection_refused;
}

}  // namespace orvane::test
