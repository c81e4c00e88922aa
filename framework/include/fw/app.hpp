// The application: builder, handle and event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "fw/command.hpp"
#include "fw/context.hpp"
#include "fw/json.hpp"
#include "fw/result.hpp"
#include "fw/scheme.hpp"
#include "fw/tray.hpp"
#include "fw/window.hpp"

namespace orvane::fw {

enum class RunEventKind {
  exit_requested,  // exit(code) was asked; the loop is about to end
  exit,            // the loop has ended; last chance for work on the UI thread
};

struct RunEvent {
  RunEventKind kind;
  int code = 0;
};

// A handle to the running application. Copyable. Calls marked "any thread" may be made from
// any thread; the others belong on the UI thread (the setup callback, command handlers,
// scheme handlers, tray handlers and dispatched closures run there).
class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core);

  const Context& context() const;  // any thread

  // Any thread. On the UI thread the window exists when this returns; from another thread
  // its creation is posted and the handle is valid at once (later operations on it are
  // posted after the creation). Fails for a label already in use.
  Result<Window> create_window(WindowOptions options);
  // Any thread: the window with that label, if it is open.
  std::optional<Window> window(const std::string& label) const;

  // Any thread. Delivers the event to the pages of the windows with that label (queued until
  // each page is ready), to every listener whose target admits the label.
  Status emit_to(const std::string& label, const std::string& event, Json payload);
  Status emit(const std::string& event, Json payload);  // every window

  // Any thread: ends the event loop with this exit code after the run events.
  void exit(int code);
  // Any thread: what must happen before another program takes this one's place while it still
  // runs (an installer about to start the new version): this process stops being the running
  // instance, so the next launch is not handed over to it.
  void cleanup_before_exit();

  // Any thread. Posts `task` to the UI thread; never waits for it. False (the task is
  // destroyed unrun) once the loop has ended.
  bool dispatch(std::function<void()> task);
  // Any thread. Runs `task` on the framework's worker threads (short jobs).
  void spawn(std::function<void()> task);
  // Any thread. Runs `task` on a thread of its own (long waits, blocking I/O).
  void spawn_blocking(std::function<void()> task);
  bool on_ui_thread() const;

  // UI thread. Builds the tray icon; fails when its menu cannot be made.
  Status add_tray(TrayOptions options);

  // Any thread. Managed state, registered once per type.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::move(value));
  }
  // Null when nothing of that type was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }

  // The per-user data folder named after the identifier; none when it cannot be resolved.
  std::optional<std::filesystem::path> app_data_dir() const;

  // UI thread. Runs the loop until exit(); delivers the run events and returns the code.
  int run(std::function<void(App&, const RunEvent&)> on_event = {});

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_erased(std::type_index type) const;

  std::shared_ptr<detail::AppCore> core_;
};

// What a second launch hands to the running instance.
struct SecondInstance {
  std::vector<std::string> argv;
  std::string cwd;
};

struct SingleInstanceOptions {
  // Called on the UI thread of the running instance.
  std::function<void(App&, const SecondInstance&)> on_second_instance;
  // Windows: another program of this user (an installer about to replace this one's files)
  // asks the running instance to quit (fw/instance_quit.hpp). Called on the UI thread; unset,
  // the application exits with status 0.
  std::function<void(App&)> on_quit_request;
  // Where the lock and socket go when $XDG_RUNTIME_DIR is not set; empty: the temporary
  // folder.
  std::filesystem::path fallback_dir;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // One running instance per user session, keyed by the identifier. A second launch hands
  // its argv and working folder to the first and exits with status 0 inside build().
  Builder& single_instance(SingleInstanceOptions options);
  // Registers a custom scheme ("artwork"). Names are lower-case ASCII.
  Builder& register_scheme(std::string name, SchemeHandler handler);
  Builder& on_command(CommandHandler handler);
  // Which window labels may call the application's own commands; not called: every window.
  Builder& allow_commands_from(std::vector<std::string> labels);
  // Runs once on the UI thread when the loop starts, before anything else is dispatched. A
  // failure ends run() with exit code 1 after the text goes to standard error.
  Builder& setup(std::function<Status(App&)> callback);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    pending_state_.emplace_back(typeid(T), std::move(value));
    return *this;
  }
  // argv of this process, for the single-instance hand-over (default: empty).
  Builder& args(std::vector<std::string> argv);

  // Initialises the toolkit on this thread, which becomes the UI thread.
  Result<App> build(Context context);

 private:
  struct Config;
  std::unique_ptr<Config> config_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> pending_state_;
};

}  // namespace orvane::fw
