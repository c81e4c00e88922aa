// The backend of a build that has no web view yet: a real event loop and real bookkeeping of
// windows, trays and pages, with nothing on screen. Pages never load, so nothing reaches them.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "bridge.hpp"
#include "core.hpp"

namespace orvane::fw::detail {
namespace {

// Holds a PageBridge whose sink ignores every text, so anything sent to this window's page goes
// nowhere, and each native operation reports success without doing anything.
class NullWindow final : public NativeWindow {
 public:
  NullWindow(AppCore& core, const std::string& label)
      : bridge_(core, label, [](const std::string&) {}) {}
  Status set_size(LogicalSize) override { return Status::success(); }
  Status set_position(PhysicalPosition) override { return Status::success(); }
  Status set_ignore_cursor_events(bool) override { return Status::success(); }
  Status unminimize() override { return Status::success(); }
  Status show() override { return Status::success(); }
  Status set_focus() override { return Status::success(); }
  Status set_memory_level(MemoryLevel) override { return Status::success(); }
  PageBridge& bridge() override { return bridge_; }

 private:
  PageBridge bridge_;
};

// Tasks posted from any thread are queued under mu_ and run, one at a time, by whichever thread
// calls run_loop or iterate. Windows and trays exist only as maps keyed by label and by id.
class NullBackend final : public Backend {
 public:
  explicit NullBackend(AppCore& core) : core_(core) {}

  Status init() override { return Status::success(); }

  // Always accepts the task. It wakes one waiting run_one so that a blocked loop picks the task up
  // at once, not at its next 50 ms timeout.
  bool post(std::function<void()> task) override {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
  }

  // Resets quit_ so the loop can run again after an earlier quit. quit_ is checked only between
  // tasks, so quit_loop takes effect once the current task returns.
  void run_loop() override {
    quit_ = false;
    while (!quit_) run_one(true);
  }
  void quit_loop() override { quit_ = true; }
  bool iterate(bool may_block) override { return run_one(may_block); }

  // A duplicate label is refused before anything is built. update_record only changes a label the
  // core already holds, so this fills in the record that AppCore::create_window reserved, with the
  // given visibility and a scale of 1.0.
  Status create_window(const WindowOptions& options) override {
    if (windows_.count(options.label))
      return Status::failure("a window labelled `" + options.label + "` already exists");
    windows_.emplace(options.label, std::make_unique<NullWindow>(core_, options.label));
    WindowRecord r;
    r.visible = options.visible;
    r.scale = 1.0;
    core_.update_record(options.label, r);
    return Status::success();
  }
  NativeWindow* find(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<NativeWindow*> windows() override {
    std::vector<NativeWindow*> out;
    for (auto& [label, w] : windows_) out.push_back(w.get());
    return out;
  }

  // options is moved into the map, so the id is copied out first to serve as the key.
  Status add_tray(TrayOptions options) override {
    if (options.id.empty()) return Status::failure("a tray icon needs an id");
    if (trays_.count(options.id))
      return Status::failure("tray `" + options.id + "` already exists");
    auto id = options.id;
    trays_.emplace(id, std::move(options));
    return Status::success();
  }
  std::optional<std::vector<MenuItem>> tray_menu(const std::string& id) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return it->second.menu;
  }
  // Calls the tray's on_menu handler only when the item matches an enabled, non-separator entry of
  // that tray's menu. An unknown tray or item returns false without calling it. The handler runs
  // on the calling thread.
  bool activate_tray_item(const std::string& id, const std::string& item) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return false;
    bool found = false;
    for (const auto& m : it->second.menu) {
      if (!m.separator && m.enabled && m.id == item) found = true;
    }
    if (!found) return false;
    if (auto handler = it->second.on_menu) {
      auto app = core_.app();
      handler(app, item);
    }
    return true;
  }

  // Every evaluation fails at once: done is called before evaluate returns.
  void evaluate(const std::string&, const std::string&,
                std::function<void(Result<Json>)> done) override {
    done(failure("this build has no web view"));
  }

 private:
  // With may_block it waits up to 50 ms for a task and returns false if none came. The task is
  // moved out and run after the lock is released, so it may post further tasks without
  // deadlocking.
  bool run_one(bool may_block) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      if (may_block)
        cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !tasks_.empty(); });
      if (tasks_.empty()) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    return true;
  }

  AppCore& core_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::map<std::string, std::unique_ptr<NullWindow>> windows_;
  std::map<std::string, TrayOptions> trays_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(AppCore& core) {
  return std::make_unique<NullBackend>(core);
}

// An empty guard: nothing is held, so watching and releasing it do nothing.
struct InstanceGuard {};

// Without the platform's session objects every launch counts as the first.
Result<std::shared_ptr<InstanceGuard>> acquire_instance(const std::string&,
                                                        const std::filesystem::path&,
                                                        const SecondInstance&, bool* is_first) {
  *is_first = true;
  return std::make_shared<InstanceGuard>();
}

void watch_instance(const std::shared_ptr<InstanceGuard>&, std::function<void(SecondInstance)>,
                    std::function<void()>) {}

void release_instance(const std::shared_ptr<InstanceGuard>&) {}

// The base is the first of APPDATA and XDG_CONFIG_HOME that is set and not empty, with the
// identifier appended. For example, a base of /cfg and the identifier app give /cfg/app. With
// neither set, no directory is returned.
std::optional<std::filesystem::path> user_data_dir(const std::string& identifier) {
  for (const char* name : {"APPDATA", "XDG_CONFIG_HOME"}) {
    if (const char* v = std::getenv(name); v && *v) return std::filesystem::path(v) / identifier;
  }
  return std::nullopt;
}

}  // namespace orvane::fw::detail
