// glorn: posts a message to Orvane's glorn from a script, and serves as Claude Code's status
// line ("glorn claude-statusline") so that Claude Code's usage reaches Orvane.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "hooks_client.hpp"
#include "orvane/cli/claude_settings.hpp"
#include "orvane/json/text.hpp"
#include "orvane/win/files.hpp"
#include "orvane/win/paths.hpp"
#include "run_command.hpp"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "orvane/win/text.hpp"
#endif

namespace orvane::cli {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: glorn TEXT [--icon NAME] [--color NAME]\n"
    "       glorn claude-statusline   (Claude Code's status line; reads its JSON on stdin)\n"
    "icons: terminal check alert info bell spark; colors: neutral ember ok warn critical\n";
constexpr const char* kNotRunningHint = "glorn: is Orvane running? Start it, then try again.\n";

// 1 << 20 is 1,048,576 bytes. The read thread stops once it holds that much, and anything beyond
// is never read.
constexpr std::size_t kMaxInput = 1 << 20;
constexpr auto kInputLimit = 1500ms;
constexpr auto kUsagePostLimit = 500ms;
constexpr auto kPreviousLimit = 3000ms;
constexpr auto kNotifyLimit = 5000ms;

// Element 0 is the program itself, so callers start at index 1. If CommandLineToArgvW fails, the
// vector is empty and main runs notify, which prints the usage and returns 1.
std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // The narrow argv is in the ANSI code page; the wide command line holds the real text.
  (void)argc;
  (void)argv;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(win::wide_to_utf8(wide[i]));
    LocalFree(wide);
  }
#else
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  return args;
}

std::filesystem::path hooks_file() {
  auto dir = win::app_data_dir();
  // Without an application data folder, the name resolves against the current directory.
  return dir ? *dir / "hooks.json" : std::filesystem::path("hooks.json");
}

void print_error(const std::string& text) {
  std::fprintf(stderr, "glorn: %s\n", text.c_str());
}

int notify(const std::vector<std::string>& args) {
  std::optional<std::string> text, icon, color;
  // After "--", every argument counts as text, so "glorn -- --help" posts "--help".
  bool options_done = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_done && (arg == "-h" || arg == "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && arg.starts_with("--")) {
      // "--icon=bell" splits at the "=". "--icon bell" takes the next argument as the value, even
      // when that argument starts with "--".
      std::string name = arg.substr(2), value;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        print_error("--" + name + " needs a value");
        std::fputs(kUsage, stderr);
        return 1;
      }
      if (name == "icon") {
        icon = value;
      } else if (name == "color" || name == "colour") {
        color = value;
      } else {
        print_error("unknown option --" + name);
        std::fputs(kUsage, stderr);
        return 1;
      }
      continue;
    }
    // A second bare argument is refused rather than joined to the first.
    if (text) {
      print_error("one message at a time: put the text in quotes");
      return 1;
    }
    text = arg;
  }
  if (!text) {
    std::fputs(kUsage, stderr);
    return 1;
  }

  json body = json::object();
  body["text"] = *text;
  if (icon) body["icon"] = *icon;
  if (color) body["color"] = *color;
  auto address = read_hooks_address(hooks_file());
  if (!address) {
    print_error(address.error());
    std::fputs(kNotRunningHint, stderr);
    return 1;
  }
  auto reply = post_to_hooks(
      *address, "/notify", body.dump(-1, ' ', false, json::error_handler_t::replace), kNotifyLimit);
  if (!reply) {
    print_error("can't reach Orvane on port " + std::to_string(address->port) + ": " +
                reply.error());
    std::fputs(kNotRunningHint, stderr);
    return 1;
  }
  // Only 202 counts as success. Any other status prints the reply body, or the status number when
  // the body is empty.
  if (reply->status == 202) return 0;
  print_error(reply->body.empty() ? "Orvane answered " + std::to_string(reply->status)
                                  : reply->body);
  return 1;
}

// Standard input up to its end, its size cap or its time limit, whichever comes first. The
// reading thread is left behind when the input never ends; the tool exits right after.
std::string read_input() {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::string data;
    bool done = false;
  };
  // The shared_ptr keeps the state alive for the detached thread after this function has returned.
  auto shared = std::make_shared<Shared>();
  std::thread([shared] {
    char buffer[8192];
    for (;;) {
      std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
      std::lock_guard lock(shared->mutex);
      // The cap keeps the size at or below kMaxInput, so the subtraction cannot underflow. With
      // 1,048,000 bytes held and 8,192 read, only 576 bytes are appended.
      shared->data.append(buffer, std::min(n, kMaxInput - shared->data.size()));
      if (n == 0 || shared->data.size() >= kMaxInput) break;
    }
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  // The wait ends after kInputLimit even when the input has not finished. Whatever has been read
  // so far, possibly a partial document, is copied out while the lock is held.
  shared->done_cv.wait_for(lock, kInputLimit, [&] { return shared->done; });
  return shared->data;
}

std::optional<std::string> previous_command() {
  // When the variable named by kNestedVariable is set and not empty, no previous command runs.
  if (const char* nested = std::getenv(kNestedVariable); nested && *nested) return std::nullopt;
  auto bridge_path = claude_bridge_path();
  if (!bridge_path) return std::nullopt;
  const win::FileText file = win::read_file_text(*bridge_path);
  if (file.kind != win::FileText::Kind::ok) return std::nullopt;
  json bridge = orvane::json::parse(file.text);
  if (!bridge.is_object()) return std::nullopt;
  auto previous = bridge.find("previous");
  // Only a previous status line that is an object with a string "command" is run.
  if (previous == bridge.end() || !previous->is_object()) return std::nullopt;
  auto command = previous->find("command");
  if (command == previous->end() || !command->is_string()) return std::nullopt;
  std::string line = command->get<std::string>();
  const auto first = line.find_first_not_of(" \t\r\n");
  const auto last = line.find_last_not_of(" \t\r\n");
  // A command of blanks alone gives nothing. last is used only after first proves a non-blank
  // character exists.
  if (first == std::string::npos) return std::nullopt;
  // A previous line that is itself kBridgeCommand, after trimming, is not run. The command
  // returned is the untrimmed text.
  if (line.substr(first, last - first + 1) == kBridgeCommand) return std::nullopt;
  return line;
}

std::string own_status_line(const json& input) {
  const json* limits = nullptr;
  if (input.is_object()) {
    auto it = input.find("rate_limits");
    if (it != input.end() && it->is_object()) limits = &*it;
  }
  if (limits) {
    auto five = limits->find("five_hour");
    if (five != limits->end() && five->is_object()) {
      auto used = five->find("used_percentage");
      if (used != five->end() && used->is_number()) {
        // Clamped, then truncated: 87.9 becomes "87%" and -3 becomes "0%".
        const double percent = std::clamp(used->get<double>(), 0.0, 100.0);
        return "Orvane: " + std::to_string(static_cast<int>(percent)) + "% of the 5h limit";
      }
    }
  }
  return "Orvane";
}

int claude_statusline() {
  const std::string input = read_input();
  const json parsed = orvane::json::parse(input);

  if (parsed.is_object()) {
    auto limits = parsed.find("rate_limits");
    if (limits != parsed.end() && limits->is_object()) {
      // Usage is posted only when Orvane's address can be read. The reply is ignored, and the
      // status line is printed either way.
      if (auto address = read_hooks_address(hooks_file())) {
        (void)post_to_hooks(*address, "/usage/claude",
                            limits->dump(-1, ' ', false, json::error_handler_t::replace),
                            kUsagePostLimit);
      }
    }
  }

  std::string line;
  if (auto command = previous_command()) {
    // The previous command gets the same stdin text, and its output is written unchanged. An empty
    // output or a failure falls back to Orvane's own line.
    if (auto output = run_shell_command(*command, input, kPreviousLimit)) line = *output;
  }
  if (line.empty()) line = own_status_line(parsed) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

}  // namespace
}  // namespace orvane::cli

int main(int argc, char** argv) {
#ifdef _WIN32
  // Binary mode lets stdin and stdout bytes pass without CR LF translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::vector<std::string> args = orvane::cli::arguments(argc, argv);
  // Only the first argument selects the status-line mode. Anything else goes to notify.
  const bool statusline = args.size() >= 2 && args[1] == "claude-statusline";
  int status = 0;
  try {
    status = statusline ? orvane::cli::claude_statusline() : orvane::cli::notify(args);
  } catch (const std::exception& e) {
    // Claude Code's status line must always get an answer and a zero exit.
    if (statusline) {
      std::fputs("Orvane\n", stdout);
    } else {
      std::fprintf(stderr, "glorn: %s\n", e.what());
      status = 1;
    }
  }
  // Not fflush(nullptr): that would wait for the lock of stdin, which the input thread of the
  // status line may hold in a read that never ends. Nor is that thread waited for.
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips static destructors and exit handlers, so nothing waits on the reading thread.
  std::_Exit(status);
}
