// Internals shared by the backend-neutral core and the backends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "fw/app.hpp"

namespace orvane::fw::detail {

class AppCore;
class PageBridge;

// One window's native side, owned by the backend and used on the UI thread only.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual Status set_size(LogicalSize inner) = 0;
  virtual Status set_position(PhysicalPosition pos) = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_memory_level(MemoryLevel level) = 0;
  virtual PageBridge& bridge() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Initialises the toolkit on the calling thread, which becomes the UI thread.
  virtual Status init() = 0;
  // Any thread. False when the task was refused (it is then destroyed unrun).
  virtual bool post(std::function<void()> task) = 0;
  // The loop itself: runs until quit_loop().
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  // One iteration, for tests; true when something was dispatched.
  virtual bool iterate(bool may_block) = 0;

  virtual Status create_window(const WindowOptions& options) = 0;
  virtual NativeWindow* find(const std::string& label) = 0;
  virtual std::vector<NativeWindow*> windows() = 0;

  virtual Status add_tray(TrayOptions options) = 0;
  virtual std::optional<std::vector<MenuItem>> tray_menu(const std::string& id) = 0;
  virtual bool activate_tray_item(const std::string& id, const std::string& item) = 0;
  // The file the tray host is told to show as the icon, on backends that name icons by file.
  virtual std::optional<std::filesystem::path> tray_icon_file(const std::string&) {
    return std::nullopt;
  }

  // Shows the text of a stop to the user where standard error reaches nobody (a GUI program on
  // Windows): a message box owned by no window, returning once it is dismissed. UI thread.
  virtual void show_stop(const std::string& text) { (void)text; }
  // The loop has ended and the process is about to: whatever the platform shows outside our
  // windows (a tray icon) goes now, as the process may end without destroying anything.
  virtual void loop_ended() {}

  // Runs an async function body in the window's top frame; only for tests.
  virtual void evaluate(const std::string& label, const std::string& body,
                        std::function<void(Result<Json>)> done) = 0;
};

// Makes the platform's backend for `core` (which outlives it).
std::unique_ptr<Backend> make_backend(AppCore& core);

// Single instance: true when this process is the first. Otherwise the hand-over is done and
// the caller exits.
struct InstanceGuard;
Result<std::shared_ptr<InstanceGuard>> acquire_instance(const std::string& identifier,
                                                        const std::filesystem::path& fallback,
                                                        const SecondInstance& self, bool* is_first);
// Starts listening for later launches, and (where the platform has them) requests to quit, on
// the loop (UI thread).
void watch_instance(const std::shared_ptr<InstanceGuard>& guard,
                    std::function<void(SecondInstance)> on_second, std::function<void()> on_quit);
// Gives up being the running instance (any thread): stops listening, frees the socket and lock.
void release_instance(const std::shared_ptr<InstanceGuard>& guard);

std::optional<std::filesystem::path> user_data_dir(const std::string& identifier);

// Short jobs off the UI thread.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) : threads_(threads) {}
  void spawn(std::function<void()> task);

 private:
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
  };
  unsigned threads_;
  std::once_flag started_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

struct WindowRecord {
  bool visible = false;
  std::optional<double> scale;
  std::optional<Monitor> monitor;
  std::optional<std::uintptr_t> native_handle;
};

struct Config {
  std::optional<SingleInstanceOptions> single_instance;
  std::map<std::string, SchemeHandler> schemes;
  CommandHandler command_handler;
  std::optional<std::set<std::string>> command_labels;
  std::function<Status(App&)> setup;
  std::vector<std::string> argv;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(Context context, Config config);
  ~AppCore();

  App app() { return App(shared_from_this()); }
  const Context& context() const { return context_; }
  const Config& config() const { return config_; }
  Backend& backend() { return *backend_; }

  Status start();  // toolkit and single instance, on the future UI thread
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // Any thread; false when refused (the loop is gone).
  bool post(std::function<void()> task);
  // Runs `op` on the UI thread against the window (now when called there).
  Status with_window(const std::string& label, std::function<Status(NativeWindow&)> op);

  Result<Window> create_window(WindowOptions options);
  bool window_exists(const std::string& label) const;
  void window_closed(const std::string& label);  // UI thread, from the backend
  void update_record(const std::string& label, const WindowRecord& record);
  std::optional<WindowRecord> record(const std::string& label) const;

  Status emit(std::optional<std::string> label, const std::string& event, Json payload);

  bool manage(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state(std::type_index type) const;

  void spawn(std::function<void()> task) { workers_.spawn(std::move(task)); }

  // The loop.
  void run_setup_once();
  int run(std::function<void(App&, const RunEvent&)> on_event);
  void request_exit(int code);
  // A failure the program cannot go on from, once the loop runs: the text goes to standard
  // error and is shown (Backend::show_stop), then the loop ends with status 1. Any thread. A
  // stop while a stop's box is open only goes to standard error: one box is enough to read.
  void stop(const std::string& text);
  // The code the loop was asked to end with, if it was; for tests that drive the loop.
  std::optional<int> exit_requested() const { return exit_code_; }
  bool loop_ended() const { return !accepting_; }
  void release_instance_guard() { release_instance(instance_); }

 private:
  Context context_;
  Config config_;
  std::unique_ptr<Backend> backend_;
  std::thread::id ui_thread_;
  std::atomic<bool> accepting_{true};
  std::shared_ptr<InstanceGuard> instance_;

  mutable std::mutex state_mu_;
  std::map<std::type_index, std::shared_ptr<void>> state_;

  mutable std::mutex windows_mu_;
  std::map<std::string, WindowRecord> windows_;

  WorkerPool workers_{2};

  bool setup_done_ = false;
  std::function<void(App&, const RunEvent&)> on_event_;
  std::optional<int> exit_code_;
  bool stop_shown_ = false;  // a stop's box is open or was; UI thread
};

}  // namespace orvane::fw::detail
