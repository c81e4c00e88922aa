// The glorn tool end to end: the real executable against a running endpoint, on the Linux host
// and under Wine (where it finds hooks.json in the prefix's own application data folder).

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "children.hpp"
#include "http_client.hpp"
#include "orvane/app/hooks.hpp"
#include "orvane/win/paths.hpp"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "orvane/win/text.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "feedface00112233";

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A tool that hangs fails its test instead of holding the whole run.
constexpr auto kToolDeadline = std::chrono::seconds(20);

struct ToolRun {
  int status = -1;
  std::string out, err;
  std::chrono::milliseconds took{};
};

#ifdef _WIN32

fs::path glorn_exe() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path() / L"glorn.exe";
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::string& arg) {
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

// What a test does while glorn runs, given its process id.
using Meanwhile = std::function<void(long long)>;

// Runs glorn with `args`, `input` on its standard input (held open and never written when
// `hold_input` is set), its output and errors into files under `dir`.
ToolRun run_glorn(const std::vector<std::string>& args, const std::string& input, bool hold_input,
                  const fs::path& dir, const Meanwhile& meanwhile) {
  ToolRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return run;
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  auto create = [&](const fs::path& p) {
    return CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = create(dir / "out"), err = create(dir / "err");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out;
  startup.hStdError = err;
  const fs::path exe = glorn_exe();
  std::wstring line = quoted(exe.string());
  for (const std::string& a : args) line += L" " + quoted(a);
  PROCESS_INFORMATION process{};
  const auto start = std::chrono::steady_clock::now();
  const BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(in_read);
  CloseHandle(out);
  CloseHandle(err);
  if (started) {
    std::thread writer([&] {
      DWORD done = 0;
      if (!hold_input) {
        WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &done, nullptr);
        CloseHandle(in_write);
      }
    });
    if (meanwhile) meanwhile(process.dwProcessId);
    const auto deadline = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kToolDeadline).count());
    if (WaitForSingleObject(process.hProcess, deadline) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 124);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    writer.join();
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    run.status = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  if (!started || hold_input) CloseHandle(in_write);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return run;
}

// The data folder is the prefix's own: a test points glorn at its files there.
fs::path data_folder(const fs::path&) {
  return *win::app_data_dir();
}

#else

fs::path glorn_exe() {
  return GLORN_EXE;
}

// What a test does while glorn runs, given its process id.
using Meanwhile = std::function<void(long long)>;

ToolRun run_glorn(const std::vector<std::string>& args, const std::string& input, bool hold_input,
                  const fs::path& dir, const Meanwhile& meanwhile) {
  ToolRun run;
  int in_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const std::string exe = glorn_exe().string();
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The signals that end it as a terminal or Claude Code would, whatever this test was given.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in_pipe[0]);
  if (spawned == 0) {
    std::thread writer([&] {
      if (hold_input) return;
      std::size_t done = 0;
      while (done < input.size()) {
        ssize_t n = ::write(in_pipe[1], input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(in_pipe[1]);
      in_pipe[1] = -1;
    });
    if (meanwhile) meanwhile(pid);
    int raw = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid, &raw, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() - start > kToolDeadline) ::kill(pid, SIGKILL);
      ::usleep(5000);
    }
    writer.join();
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  if (in_pipe[1] >= 0) ::close(in_pipe[1]);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return run;
}

// A data folder of the test's own, through the variable the Linux host's folder follows.
fs::path data_folder(const fs::path& root) {
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  return *win::app_data_dir();
}

#endif

// The previous status-line commands of the table, in each system's shell; the end of a line
// that glorn writes to its error output (a text stream on Windows).
#ifdef _WIN32
constexpr const char* kErrEnd = "\r\n";
constexpr const char* kEchoInput = "echo prev& more";  // more copies its input as it is
constexpr const char* kEchoPrefix = "prev\r\n";
constexpr const char* kFails = "exit /b 3";
constexpr const char* kNeverEnds = "for /l %i in (0,0,1) do @rem";
#else
constexpr const char* kErrEnd = "\n";
constexpr const char* kEchoInput = "printf 'prev:'; cat";
constexpr const char* kEchoPrefix = "prev:";
constexpr const char* kFails = "exit 3";
constexpr const char* kNeverEnds = "sleep 30";
#endif

class GlornTool : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("orvane-glorn-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    data = data_folder(root);
    auto bound = HooksServer::bind("127.0.0.1", 0);
    ASSERT_TRUE(bound.ok()) << bound.error();
    server = std::move(*bound);
    fs::create_directories(data);
    ASSERT_TRUE(write_hooks_file(data / "hooks.json", server->port(), kToken).ok());
    thread =
        std::thread([this, sender = channel.sender] { server->serve(sender, kToken, enabled); });
  }
  void TearDown() override {
    server->stop();
    thread.join();
    std::error_code ignored;
    fs::remove(data / "hooks.json", ignored);
    fs::remove(data / "claude-bridge.json", ignored);
    fs::remove_all(root, ignored);
  }

  // Runs glorn with `args` and `input` on its standard input (held open, never written, when
  // `hold_input` is set).
  ToolRun glorn(const std::vector<std::string>& args, const std::string& input = "",
                bool hold_input = false, const Meanwhile& meanwhile = {}) {
    ToolRun run = run_glorn(args, input, hold_input, root, meanwhile);
    run.out = read_text(root / "out");
    run.err = read_text(root / "err");
    EXPECT_EQ(run.err.find(kToken), std::string::npos) << "the token must never be printed";
    return run;
  }

  std::optional<core::CoreMsg> next_msg() {
    return channel.receiver.recv_for(std::chrono::milliseconds(500));
  }

  void set_previous(const std::optional<std::string>& command) {
    if (!command) {
      std::error_code ignored;
      fs::remove(data / "claude-bridge.json", ignored);
      return;
    }
    nlohmann::ordered_json bridge;
    bridge["previous"] = {{"type", "command"}, {"command", *command}};
    write_text(data / "claude-bridge.json", bridge.dump());
  }

  fs::path root, data;
  Channel<core::CoreMsg> channel = make_channel<core::CoreMsg>();
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<HooksServer> server;
  std::thread thread;
};

TEST_F(GlornTool, PostsMessagesAndExitsZeroOn202) {
  ToolRun plain = glorn({"Build done"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  auto msg = next_msg();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<core::msg::Hook>(*msg),
            (core::msg::Hook{"Build done", 3000, true, core::HookColor::neutral,
                             core::HookIcon::terminal}));

  ToolRun styled = glorn({"Tests failed", "--icon", "alert", "--color", "critical"});
  EXPECT_EQ(styled.status, 0) << styled.err;
  msg = next_msg();
  ASSERT_TRUE(msg);
  const auto& hook = std::get<core::msg::Hook>(*msg);
  EXPECT_EQ(hook.icon, core::HookIcon::alert);
  EXPECT_EQ(hook.color, core::HookColor::critical);
}

TEST_F(GlornTool, PrintsTheRefusalAndExitsOne) {
  ToolRun bad_icon = glorn({"hi", "--icon", "rocket"});
  EXPECT_EQ(bad_icon.status, 1);
  EXPECT_NE(bad_icon.err.find("glorn: bad message: unknown variant `rocket`"), std::string::npos)
      << bad_icon.err;

  enabled->store(false);
  ToolRun off = glorn({"hi"});
  EXPECT_EQ(off.status, 1);
  EXPECT_EQ(off.err,
            std::string("glorn: hooks are off: switch them on in Orvane's Settings") + kErrEnd);
  enabled->store(true);

  write_text(data / "hooks.json",
             R"({"port":)" + std::to_string(server->port()) + R"(,"token":"stale"})");
  ToolRun stale = glorn({"hi"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err,
            std::string("glorn: missing or wrong token: see hooks.json in Orvane's data folder") +
                kErrEnd);
  EXPECT_FALSE(channel.receiver.try_recv());

  ToolRun usage = glorn({});
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.err.find("usage: glorn TEXT"), std::string::npos);
}

// Behind stalled bodies, as many as the endpoint once held, the tool still delivers (it once
// said "is Orvane running?").
TEST_F(GlornTool, DeliversPastStalledBodies) {
  test::StalledBodies stalled(server->port(), kToken, 64);
  EXPECT_EQ(stalled.in_body(), 64u);
  ToolRun run = glorn({"past them"});
  // Within the tool's own time limit (how soon the endpoint answers is the endpoint's test;
  // under Wine on a busy machine, starting the tool alone can take seconds).
  EXPECT_EQ(run.status, 0) << run.err;
  auto msg = next_msg();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<core::msg::Hook>(*msg).text, "past them");
}

// Behind clients that stall and connect again the moment they are closed, every run of the tool
// delivers (27 of 30 once did; the others said "can't reach Orvane").
TEST_F(GlornTool, DeliversBehindReconnectingStalledClients) {
  // An endpoint of this test's own whose rate-limit clock moves 10 s a request: all 30 count.
  auto bound = HooksServer::bind("127.0.0.1", 0);
  ASSERT_TRUE(bound.ok()) << bound.error();
  std::unique_ptr<HooksServer> own = std::move(*bound);
  HooksServerOptions options;
  auto clock = std::make_shared<std::atomic<std::uint64_t>>(0);
  options.clock = [clock] { return clock->fetch_add(10'001); };
  ASSERT_TRUE(write_hooks_file(data / "hooks.json", own->port(), kToken).ok());
  std::thread serving([&, sender = channel.sender] { own->serve(sender, kToken, enabled, options); });
  int delivered = 0;
  {
    test::ReconnectingStalls crowd(own->port(), 200);
    EXPECT_TRUE(crowd.all_connected(std::chrono::seconds(10)));
    for (int i = 0; i < 30; ++i) {
      ToolRun run = glorn({"behind them " + std::to_string(i)});
      auto msg = next_msg();
      if (run.status == 0 && msg) ++delivered;
      else ADD_FAILURE() << "run " << i << ": " << run.err;
    }
  }
  EXPECT_EQ(delivered, 30);
  own->stop();
  serving.join();
}

TEST_F(GlornTool, HintsWhenOrvaneIsNotRunning) {
  fs::remove(data / "hooks.json");
  ToolRun missing = glorn({"hi"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("is Orvane running?"), std::string::npos) << missing.err;

  auto spare = HooksServer::bind("127.0.0.1", 0);
  ASSERT_TRUE(spare.ok());
  const std::uint16_t closed_port = (*spare)->port();
  spare->reset();  // nothing listens there any more
  ASSERT_TRUE(write_hooks_file(data / "hooks.json", closed_port, kToken).ok());
  ToolRun refused = glorn({"hi"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("can't reach Orvane on port " + std::to_string(closed_port)),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("is Orvane running?"), std::string::npos);
}

#ifndef _WIN32
// Whatever was put in the place of the tool's own files is refused at once with the reason
// (a FIFO held the tool forever, a link to a device read it without end), and the status line
// still answers.
TEST_F(GlornTool, RefusesWhatStandsInPlaceOfItsFiles) {
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> make;  // false: the row cannot run here
    std::string reason;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       "not a regular file"},
      {"too large",
       [&](const fs::path& p) {
         write_text(p, R"({"port":)" + std::to_string(server->port()) + R"(,"token":")" + kToken +
                           R"(","pad":")" + std::string(std::size_t{1} << 20, ' ') + "\"}");
         return true;
       },
       "larger than 1 MiB"},
      // A node of the test's own, of the harmless null device; never one of the system's.
      {"a link to a device",
       [&](const fs::path& p) {
         return ::geteuid() == 0 &&
                ::mknod((root / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0 &&
                ::symlink((root / "null").c_str(), p.c_str()) == 0;
       },
       "not a regular file"},
  };
  const fs::path hooks = data / "hooks.json";
  for (const auto& c : cases) {
    fs::remove(hooks);
    if (!c.make(hooks)) {
      std::printf("[ SKIPPED  ] %s: it needs root and mknod\n", c.what);
      continue;
    }
    ToolRun run = glorn({"hi"});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find("can't read " + hooks.string() + ": " + c.reason), std::string::npos)
        << c.what << ": " << run.err;
    EXPECT_LT(run.took, std::chrono::milliseconds(5000)) << c.what;
  }
  EXPECT_FALSE(channel.receiver.try_recv());

  fs::remove(data / "claude-bridge.json");
  ASSERT_EQ(::mkfifo((data / "claude-bridge.json").c_str(), 0600), 0);
  ToolRun line = glorn({"claude-statusline"}, "{}");
  EXPECT_EQ(line.status, 0);
  EXPECT_EQ(line.out, "Orvane\n");
}
#endif

constexpr const char* kStatusInput =
    R"({"model":{"id":"m"},"rate_limits":{"five_hour":{"used_percentage":85.5,"resets_at":2000000000},"seven_day":{"used_percentage":3}}})";

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(GlornTool, StatusLineReportsUsageAndAnswersWithThePreviousLineOrItsOwn) {
  const std::string own_line = "Orvane: 85% of the 5h limit\n";
  const core::msg::ClaudeUsage usage{2000000000000, 85};
  const std::string deep_limits =
      R"({"rate_limits":{"five_hour":{"used_percentage":40},"x":)" + nested(200) + "}}";
  struct Row {
    const char* what;
    std::optional<std::string> previous;
    std::string input;
    std::string out;
    std::optional<core::msg::ClaudeUsage> usage;
    int reports = 1;
  } rows[] = {
      {"rate limits, no previous line", std::nullopt, kStatusInput, own_line, usage},
      {"the previous line's output, the input on its standard input", kEchoInput, kStatusInput,
       kEchoPrefix + std::string(kStatusInput), usage},
      {"a previous line that fails without output", kFails, kStatusInput, own_line, usage},
      {"a previous line that cannot be found", "orvane-no-such-command", kStatusInput, own_line,
       usage},
      // The bridge's own line, or glorn by its path (stopped by the environment mark).
      {"the previous line is the bridge's own", " glorn claude-statusline ", kStatusInput, own_line,
       usage},
      {"the previous line runs glorn again (which reports too)",
       glorn_exe().string() + " claude-statusline", kStatusInput, own_line, usage, 2},
      {"empty input", std::nullopt, "", "Orvane\n", std::nullopt},
      {"input that is no JSON", std::nullopt, "{\"rate_limits\":", "Orvane\n", std::nullopt},
      {"input nested 100,000 deep", std::nullopt, nested(100000), "Orvane\n", std::nullopt},
      {"rate limits nested past the depth limit", std::nullopt, deep_limits, "Orvane\n",
       std::nullopt},
#ifndef _WIN32
      // The tool ignores SIGPIPE; the programs of the line must not (see SigIgn's bit 13).
      {"the previous line's programs get SIGPIPE as usual",
       "mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); echo $((0x$mask & 0x1000))",
       "{}", "0\n", std::nullopt},
#endif
  };
  for (const Row& row : rows) {
    set_previous(row.previous);
    ToolRun run = glorn({"claude-statusline"}, row.input);
    EXPECT_EQ(run.status, 0) << row.what;
    EXPECT_EQ(run.out, row.out) << row.what;
    for (int i = 0; row.usage && i < row.reports; ++i) {
      auto msg = next_msg();
      ASSERT_TRUE(msg) << row.what;
      EXPECT_EQ(std::get<core::msg::ClaudeUsage>(*msg), *row.usage) << row.what;
    }
    EXPECT_FALSE(channel.receiver.recv_for(std::chrono::milliseconds(100))) << row.what;
  }
}

TEST_F(GlornTool, StatusLineAlwaysAnswers) {
  server->stop();
  thread.join();
  thread = std::thread([] {});
  set_previous(kNeverEnds);  // a previous line that never ends is cut off
  // Standard input held open by a writer that never writes.
  ToolRun run = glorn({"claude-statusline"}, "", true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Orvane\n");
#ifndef _WIN32
  EXPECT_LT(run.took, std::chrono::milliseconds(8000));  // well before the sleep ends
#endif
}

// One path as a word of the system's shell.
std::string shell_word(const fs::path& p) {
#ifdef _WIN32
  return "\"" + p.string() + "\"";
#else
  return "'" + p.string() + "'";
#endif
}

// The previous line's command gets its pipes and the error output, and no other handle that
// the tool holds or was given.
TEST_F(GlornTool, StatusLineCommandGetsOnlyItsStreams) {
  const fs::path given = root / "given";
  write_text(given, "given");
#ifdef _WIN32
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE handle = CreateFileW(given.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const std::string number = std::to_string(reinterpret_cast<std::uintptr_t>(handle));
#else
  const int fd = ::open(given.c_str(), O_RDONLY);  // no close-on-exec: the tool gets it
  ASSERT_GE(fd, 0);
  const std::string number = std::to_string(fd);
#endif
  set_previous(shell_word(test::child_probe_exe()) + " holds " + number + " " + shell_word(given));
  ToolRun run = glorn({"claude-statusline"}, "{}");
#ifdef _WIN32
  CloseHandle(handle);
#else
  ::close(fd);
#endif
  EXPECT_TRUE(run.out.starts_with("free")) << run.out;
}

// A previous line past its time ends whole: the shell and what it started (killing the shell
// alone once left its children running).
TEST_F(GlornTool, StatusLineCommandPastItsTimeEndsWithWhatItStarted) {
  const fs::path marker = root / "grandchild";
  // The shell stays between the tool and the probe: it has more to do after it.
#ifdef _WIN32
  const std::string then = " & rem";
#else
  const std::string then = "; true";
#endif
  set_previous(shell_word(test::child_probe_exe()) + " hold " + shell_word(marker) + " 60" + then);
  ToolRun run = glorn({"claude-statusline"}, "{}");
  EXPECT_EQ(run.out, "Orvane\n");
  auto grandchild = test::wait_for_marker(marker, std::chrono::seconds(5));
  ASSERT_TRUE(grandchild) << "the command's child did not start";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (test::process_alive(grandchild->pid) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(test::process_alive(grandchild->pid)) << "the command's child outlived it";
  test::end_process(grandchild->pid);
}

// Ended from outside while the previous line's command runs (Claude Code giving up on a slow
// status line, Ctrl+C, a closed terminal), the tool takes the command with it.
#ifdef _WIN32
// The process `glorn` started, once `marker` exists (which that process writes once it runs, so
// after the tool has put it in its job); none when it did not come within the time.
std::optional<HANDLE> started_by(DWORD glorn, const fs::path& marker,
                                 std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(marker)) {
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<HANDLE> child;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok && !child; ok = Process32NextW(snap, &e)) {
    if (e.th32ParentProcessID != glorn) continue;
    if (HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, e.th32ProcessID)) child = h;
  }
  CloseHandle(snap);
  return child;
}

TEST_F(GlornTool, StatusLineCommandEndsWithTheTool) {
  const fs::path marker = root / "running";
  set_previous("echo running> " + shell_word(marker) + "& " + kNeverEnds);
  std::optional<bool> gone;
  glorn({"claude-statusline"}, "{}", false, [&](long long pid) {
    auto shell = started_by(static_cast<DWORD>(pid), marker, std::chrono::seconds(10));
    if (!shell) return;
    test::end_process(pid);
    gone = WaitForSingleObject(*shell, 5000) == WAIT_OBJECT_0;
    if (!*gone) TerminateProcess(*shell, 1);
    CloseHandle(*shell);
  });
  ASSERT_TRUE(gone) << "the command did not start";
  EXPECT_TRUE(*gone) << "the command outlived the tool";
}
#else
TEST_F(GlornTool, StatusLineCommandEndsWithTheTool) {
  struct Row {
    const char* what;
    int signal;
  };
  for (const Row& row : {Row{"Claude Code ends it", SIGTERM}, Row{"Ctrl+C", SIGINT},
                         Row{"its terminal closes", SIGHUP}}) {
    SCOPED_TRACE(row.what);
    const fs::path marker = root / ("child-" + std::to_string(row.signal));
    // The shell's child, which the shell waits for, writes nothing: no broken pipe ends it.
    set_previous("sleep 60 & echo $! > " + shell_word(marker) + "; wait");
    long long child = 0;
    ToolRun run = glorn({"claude-statusline"}, "{}", false, [&](long long pid) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (child == 0 && std::chrono::steady_clock::now() < until) {
        std::ifstream(marker) >> child;
        if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ::kill(static_cast<pid_t>(pid), row.signal);
    });
    ASSERT_NE(child, 0) << "the command's child did not start";
    EXPECT_EQ(run.status, -1) << "the tool was not ended by the signal";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (test::process_alive(child) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(test::process_alive(child)) << "the command's child outlived the tool";
    test::end_process(child);
  }
}
#endif

}  // namespace
}  // namespace orvane::app
