#include "run_command.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/win/text.hpp"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

extern char** environ;
#endif

namespace orvane::cli {

#ifdef _WIN32

std::optional<std::string> run_shell_command(const std::string& command, const std::string& input,
                                             std::chrono::milliseconds limit,
                                             std::size_t max_output) {
  SetEnvironmentVariableW(L"ORVANE_STATUSLINE_NESTED", L"1");
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!CreatePipe(&in_read, &in_write, nullptr, 0)) return std::nullopt;
  if (!CreatePipe(&out_read, &out_write, nullptr, 0)) {
    CloseHandle(in_read);
    CloseHandle(in_write);
    return std::nullopt;
  }
  // Only the command's ends can be handed down, and only through the list below.
  SetHandleInformation(in_read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(out_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  // Our error output goes on as a copy made to be handed down: our own may not be inheritable.
  HANDLE err = nullptr;
  const HANDLE own_err = GetStdHandle(STD_ERROR_HANDLE);
  if (own_err && own_err != INVALID_HANDLE_VALUE &&
      !DuplicateHandle(GetCurrentProcess(), own_err, GetCurrentProcess(), &err, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    err = nullptr;
  }
  auto close_ours = [&] {
    CloseHandle(in_read);
    CloseHandle(out_write);
    if (err) CloseHandle(err);
  };

  // The command gets these and no other handle of ours, whatever else is inheritable here.
  HANDLE handed[3] = {in_read, out_write, err};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_storage(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
    close_ours();
    CloseHandle(in_write);
    CloseHandle(out_read);
    return std::nullopt;
  }
  const bool listed =
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                (err ? 3 : 2) * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_read;
  startup.StartupInfo.hStdOutput = out_write;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes;
  // cmd's /s rule: with the whole command in one pair of quotes, cmd strips exactly those.
  std::wstring line = L"cmd.exe /d /s /c \"" + win::utf8_to_wide(command) + L"\"";
  PROCESS_INFORMATION process{};
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  const BOOL started =
      listed && CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                               nullptr, nullptr, &startup.StartupInfo, &process);
  DeleteProcThreadAttributeList(attributes);
  close_ours();
  if (!started) {
    CloseHandle(in_write);
    CloseHandle(out_read);
    return std::nullopt;
  }
  // The command and whatever it starts, so that a command past its time ends whole (the shell
  // alone would leave its children running). The job ends with its last handle, ours: when
  // this tool ends, however it is ended (Claude Code giving up on a slow status line, Ctrl+C),
  // the command ends with it. Without a job (one this process may not nest in), the shell alone
  // is ended, and only at its time.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  if (job && !AssignProcessToJobObject(job, process.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  // The pipes are drained on threads of their own so that neither side can block the other;
  // they are left behind if the command outlives its time (the tool exits right after).
  std::thread writer([in_write, input] {
    DWORD done = 0;
    WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &done, nullptr);
    CloseHandle(in_write);
  });
  struct Output {
    std::mutex lock;
    std::condition_variable ended;
    std::string text;
    bool done = false;
  };
  auto output = std::make_shared<Output>();
  std::thread reader([out_read, output, max_output] {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(out_read, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      std::lock_guard guard(output->lock);
      if (output->text.size() < max_output)
        output->text.append(buffer, std::min<std::size_t>(n, max_output - output->text.size()));
    }
    CloseHandle(out_read);
    std::lock_guard guard(output->lock);
    output->done = true;
    output->ended.notify_all();
  });
  writer.detach();
  reader.detach();
  // The shell's end and the end of its output (which a child it left running may hold open),
  // both within the time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended =
      WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  std::unique_lock guard(output->lock);
  ended = ended && output->ended.wait_until(guard, deadline, [&] { return output->done; });
  if (!ended) {
    if (!job || !TerminateJobObject(job, 1)) TerminateProcess(process.hProcess, 1);
  }
  if (job) CloseHandle(job);
  CloseHandle(process.hProcess);
  return output->text;
}

#else

namespace {

// The process group of the command while it runs. Ended from outside (Claude Code giving up on
// a slow status line, Ctrl+C, a closed terminal), the tool takes the command with it: the group
// is not ours to signal otherwise, being a group of its own.
std::atomic<pid_t> running_group{0};
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void end_with_the_command(int signal) {
  if (const pid_t group = running_group.load(); group > 0) ::kill(-group, SIGKILL);
  // Then as the signal would have ended us: it stays blocked until this handler returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// A signal this process was started ignoring stays ignored (nohup, a background job).
void end_with_the_command_on_signals() {
  for (int s : kEndingSignals) {
    struct sigaction was {};
    if (::sigaction(s, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    struct sigaction now {};
    now.sa_handler = end_with_the_command;
    sigemptyset(&now.sa_mask);
    ::sigaction(s, &now, nullptr);
  }
}

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

std::optional<std::string> run_shell_command(const std::string& command, const std::string& input,
                                             std::chrono::milliseconds limit,
                                             std::size_t max_output) {
  // A command that stops reading early must not end this process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv(kNestedVariable, "1", 1);
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
  Fd in_read{in_pipe[0]}, in_write{in_pipe[1]};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};

  // The pipes and our error output, and no other descriptor of ours.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A process group of its own, so that a command past its time ends whole: killing the shell
  // alone would leave its children running.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // SIGPIPE as the command expects it, not as we ignore it: ignored, it would be ignored in
  // every program of the command (a shell cannot undo that), which would then run on writing
  // into a pipe nobody reads once we are gone.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  // Until the handlers know the command's group, the signals that end us wait: once the
  // command runs, there is no moment in which ending us leaves it behind. The command starts
  // with our mask as it was.
  sigset_t ending, mask;
  sigemptyset(&ending);
  for (int s : kEndingSignals) sigaddset(&ending, s);
  ::pthread_sigmask(SIG_BLOCK, &ending, &mask);
  posix_spawnattr_setsigmask(&attributes, &mask);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                                    const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  in_read.reset();
  out_write.reset();
  if (spawned == 0) {
    running_group = pid;
    end_with_the_command_on_signals();
  }
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (spawned != 0) return std::nullopt;
  struct Forget {
    ~Forget() { running_group = 0; }
  } forget;

  ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(out_read.fd, F_SETFL, O_NONBLOCK);
  std::string output;
  std::size_t written = 0;
  if (input.empty()) in_write.reset();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  while (out_read.fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {in_write.fd, POLLOUT, 0}};
    const int n = ::poll(fds, in_write.fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_write.fd >= 0 && fds[1].revents) {
      ssize_t w = ::write(in_write.fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written == input.size()) in_write.reset();
    }
    if (fds[0].revents) {
      char buffer[4096];
      ssize_t r = ::read(out_read.fd, buffer, sizeof buffer);
      if (r > 0) {
        output.append(buffer, std::min(static_cast<std::size_t>(r), max_output - output.size()));
        if (output.size() >= max_output) break;
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        out_read.reset();
      }
    }
  }
  // The output has ended; give the command the rest of its time to exit.
  int status = 0;
  while (!timed_out && out_read.fd < 0) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return output;
    if (std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(2000);
  }
  // The group, while the shell is not yet reaped: its number cannot have been reused.
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

#endif

}  // namespace orvane::cli
