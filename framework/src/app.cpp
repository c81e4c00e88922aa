/*
 * Holds the core of an application and the public handles over it. Builder collects settings into
 * a Config. build validates them, moves them into a shared AppCore and starts it: the
 * single-instance check, recording the UI thread and creating the backend. App and Window are thin
 * handles that share ownership of the core. Window operations and events run directly on the UI
 * thread and are posted to the backend's loop from any other thread. The core keeps mutex-guarded
 * maps of window records by label and of state by type. run performs setup once, loops until an
 * exit is requested, then refuses further posts and reports the exit code.
 */
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bridge.hpp"
#include "core.hpp"

namespace orvane::fw::detail {

// The workers start lazily: call_once creates threads_ detached threads on the first spawn. Each
// worker loops for ever, taking jobs from the shared queue in arrival order. Jobs on different
// workers are not ordered against each other.
void WorkerPool::spawn(std::function<void()> task) {
  std::call_once(started_, [this] {
    for (unsigned i = 0; i < threads_; ++i) {
      // The workers hold the queue, not the pool: they may outlive the application object
      // while the process winds down.
      std::thread([q = queue_] {
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lock(q->mu);
            q->cv.wait(lock, [&] { return !q->tasks.empty(); });
            job = std::move(q->tasks.front());
            q->tasks.pop_front();
          }
          job();
        }
      }).detach();
    }
  });
  {
    std::lock_guard lock(queue_->mu);
    queue_->tasks.push_back(std::move(task));
  }
  queue_->cv.notify_one();
}

AppCore::AppCore(Context context, Config config)
    : context_(std::move(context)), config_(std::move(config)) {}

AppCore::~AppCore() = default;

// When single-instance is configured, a launch that is not the first exits the process with code 0
// right here, before any backend exists. The thread calling start is recorded as the UI thread.
Status AppCore::start() {
  if (config_.single_instance) {
    std::error_code ec;
    SecondInstance self{config_.argv, std::filesystem::current_path(ec).string()};
    bool first = false;
    auto guard = acquire_instance(context_.identity.identifier,
                                  config_.single_instance->fallback_dir, self, &first);
    if (!guard) return guard.status();
    if (!first) std::exit(0);
    instance_ = std::move(guard).value();
  }
  ui_thread_ = std::this_thread::get_id();
  backend_ = make_backend(*this);
  return backend_->init();
}

// Posting fails once run has cleared accepting_, and also before start has created a backend.
bool AppCore::post(std::function<void()> task) {
  if (!accepting_ || !backend_) return false;
  return backend_->post(std::move(task));
}

// On the UI thread, op's own Status is returned. From any other thread, success only means op was
// queued: its Status is dropped, and a window that is gone by the time the task runs is skipped
// silently.
Status AppCore::with_window(const std::string& label, std::function<Status(NativeWindow&)> op) {
  if (on_ui_thread()) {
    auto* w = backend_->find(label);
    if (!w) return Status::failure("no window labelled `" + label + "`");
    return op(*w);
  }
  bool posted = post([self = shared_from_this(), label, op = std::move(op)] {
    if (auto* w = self->backend_->find(label)) (void)op(*w);
  });
  return posted ? Status::success() : Status::failure("the event loop has ended");
}

// The record is reserved under windows_mu_ before the backend builds the window, so two threads
// racing on one label get one success and one failure. Off the UI thread the handle is returned at
// once. If the backend later refuses the window, the record is erased and the handle names no
// window.
Result<Window> AppCore::create_window(WindowOptions options) {
  if (!accepting_) return failure("the event loop has ended");
  if (options.label.empty()) return failure("a window needs a label");
  {
    std::lock_guard lock(windows_mu_);
    if (!windows_.emplace(options.label, WindowRecord{}).second)
      return failure("a window labelled `" + options.label + "` already exists");
  }
  Window handle(shared_from_this(), options.label);
  if (on_ui_thread()) {
    auto s = backend_->create_window(options);
    if (!s) {
      std::lock_guard lock(windows_mu_);
      windows_.erase(options.label);
      return failure(s.error());
    }
    return handle;
  }
  auto label = options.label;
  // options is moved into the task, which is why label was copied beforehand for the failure path
  // below.
  bool posted = post([self = shared_from_this(), options = std::move(options)] {
    if (!self->backend_->create_window(options)) {
      std::lock_guard lock(self->windows_mu_);
      self->windows_.erase(options.label);
    }
  });
  if (!posted) {
    std::lock_guard lock(windows_mu_);
    windows_.erase(label);
    return failure("the event loop has ended");
  }
  return handle;
}

bool AppCore::window_exists(const std::string& label) const {
  std::lock_guard lock(windows_mu_);
  return windows_.count(label) != 0;
}

void AppCore::window_closed(const std::string& label) {
  std::lock_guard lock(windows_mu_);
  windows_.erase(label);
}

void AppCore::update_record(const std::string& label, const WindowRecord& record) {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second = record;
}

std::optional<WindowRecord> AppCore::record(const std::string& label) const {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// Reaches only windows the backend holds, filtered by bridge label when a label is given. Each
// bridge then sends only to its page's matching subscriptions. Off the UI thread, the payload
// travels inside the queued task.
Status AppCore::emit(std::optional<std::string> label, const std::string& event, Json payload) {
  if (!accepting_) return Status::failure("the event loop has ended");
  auto deliver = [self = shared_from_this(), label = std::move(label), event,
                  payload = std::move(payload)] {
    for (auto* w : self->backend_->windows()) {
      auto& b = w->bridge();
      if (label && b.label() != *label) continue;
      b.emit(b.label(), event, payload);
    }
  };
  if (on_ui_thread()) {
    deliver();
    return Status::success();
  }
  return post(std::move(deliver)) ? Status::success() : Status::failure("the event loop has ended");
}

// The first value for a type wins. A second manage for the same type returns false and leaves the
// first value in place.
bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mu_);
  return state_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
  std::lock_guard lock(state_mu_);
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

// setup_done_ keeps a second run from repeating this. The instance watchers hold only a weak
// pointer, so they do nothing once the core is gone. A failing setup sets exit code 1, which makes
// run skip the loop.
void AppCore::run_setup_once() {
  if (setup_done_) return;
  setup_done_ = true;
  if (config_.single_instance && instance_) {
    auto weak = weak_from_this();
    watch_instance(
        instance_,
        [weak](SecondInstance second) {
          auto self = weak.lock();
          if (!self || !self->config_.single_instance->on_second_instance) return;
          auto app = self->app();
          self->config_.single_instance->on_second_instance(app, second);
        },
        [weak] {
          auto self = weak.lock();
          if (!self) return;
          auto app = self->app();
          if (self->config_.single_instance->on_quit_request) {
            self->config_.single_instance->on_quit_request(app);
          } else {
            self->request_exit(0);
          }
        });
  }
  if (config_.setup) {
    auto app = this->app();
    auto s = config_.setup(app);
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      std::fflush(stderr);
      exit_code_ = 1;
      backend_->show_stop(s.error());
    }
  }
}

// Only the first request counts: exit_code_ is an optional, so even a code of 0 blocks later ones.
// Because it is set before the exit_requested event, a request made from inside that handler
// returns early. Off the UI thread the request is posted, and it is dropped if posting fails.
void AppCore::request_exit(int code) {
  auto ask = [self = shared_from_this(), code] {
    if (self->exit_code_) return;
    self->exit_code_ = code;
    if (self->on_event_) {
      auto app = self->app();
      self->on_event_(app, RunEvent{RunEventKind::exit_requested, code});
    }
    self->backend_->quit_loop();
  };
  if (on_ui_thread()) {
    ask();
  } else {
    post(std::move(ask));
  }
}

// The text reaches standard error at once, while the box and the exit with code 1 wait for the
// loop. stop_shown_ and exit_code_ stop a second stop, or a stop after an exit request, from
// showing another box.
void AppCore::stop(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  // Shown from the loop, never inside whatever callback found the failure: the message box
  // runs a loop of its own.
  post([self = shared_from_this(), text] {
    // The box runs a loop of its own, which runs the next stop's task too.
    if (self->exit_code_ || self->stop_shown_) return;
    self->stop_shown_ = true;
    self->backend_->show_stop(text);
    self->request_exit(1);
  });
}

// The loop is skipped when setup already set an exit code. Afterwards accepting_ is cleared first,
// so posts, emits and new windows are refused while the backend winds down. The exit event then
// carries the code, which is 0 if none was set.
int AppCore::run(std::function<void(App&, const RunEvent&)> on_event) {
  on_event_ = std::move(on_event);
  run_setup_once();
  if (!exit_code_) backend_->run_loop();
  accepting_ = false;
  backend_->loop_ended();
  int code = exit_code_.value_or(0);
  if (on_event_) {
    auto app = this->app();
    on_event_(app, RunEvent{RunEventKind::exit, code});
  }
  return code;
}

}  // namespace orvane::fw::detail

namespace orvane::fw {

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

const Context& App::context() const {
  return core_->context();
}

Result<Window> App::create_window(WindowOptions options) {
  return core_->create_window(std::move(options));
}

// Checks only the core's record map; making the handle does not touch the backend.
std::optional<Window> App::window(const std::string& label) const {
  if (!core_->window_exists(label)) return std::nullopt;
  return Window(core_, label);
}

Status App::emit_to(const std::string& label, const std::string& event, Json payload) {
  return core_->emit(label, event, std::move(payload));
}

Status App::emit(const std::string& event, Json payload) {
  return core_->emit(std::nullopt, event, std::move(payload));
}

void App::exit(int code) {
  core_->request_exit(code);
}

void App::cleanup_before_exit() {
  core_->release_instance_guard();
}

bool App::dispatch(std::function<void()> task) {
  return core_->post(std::move(task));
}

void App::spawn(std::function<void()> task) {
  core_->spawn(std::move(task));
}

// Runs on its own detached thread, not in the worker pool, so a long blocking task never ties up a
// pool worker.
void App::spawn_blocking(std::function<void()> task) {
  std::thread(std::move(task)).detach();
}

bool App::on_ui_thread() const {
  return core_->on_ui_thread();
}

// Refused off the UI thread rather than posted.
Status App::add_tray(TrayOptions options) {
  if (!core_->on_ui_thread()) return Status::failure("the tray is built on the UI thread");
  return core_->backend().add_tray(std::move(options));
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  return core_->manage(type, std::move(value));
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
  return core_->state(type);
}

std::optional<std::filesystem::path> App::app_data_dir() const {
  return detail::user_data_dir(core_->context().identity.identifier);
}

int App::run(std::function<void(App&, const RunEvent&)> on_event) {
  return core_->run(std::move(on_event));
}

Window::Window(std::shared_ptr<detail::AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

Status Window::set_size(LogicalSize inner) {
  return core_->with_window(label_, [inner](auto& w) { return w.set_size(inner); });
}
Status Window::set_position(PhysicalPosition pos) {
  return core_->with_window(label_, [pos](auto& w) { return w.set_position(pos); });
}
Status Window::set_ignore_cursor_events(bool ignore) {
  return core_->with_window(label_,
                            [ignore](auto& w) { return w.set_ignore_cursor_events(ignore); });
}
Status Window::unminimize() {
  return core_->with_window(label_, [](auto& w) { return w.unminimize(); });
}
Status Window::show() {
  return core_->with_window(label_, [](auto& w) { return w.show(); });
}
Status Window::set_focus() {
  return core_->with_window(label_, [](auto& w) { return w.set_focus(); });
}
Status Window::set_memory_level(MemoryLevel level) {
  return core_->with_window(label_, [level](auto& w) { return w.set_memory_level(level); });
}
// These getters read a copy of the core's record taken under its lock, so no call reaches the
// backend. With no record for the label, each reports nothing or false.
std::optional<std::uintptr_t> Window::native_handle() const {
  auto r = core_->record(label_);
  return r ? r->native_handle : std::nullopt;
}

bool Window::is_visible() const {
  auto r = core_->record(label_);
  return r && r->visible;
}
std::optional<double> Window::scale_factor() const {
  auto r = core_->record(label_);
  return r ? r->scale : std::nullopt;
}
std::optional<Monitor> Window::current_monitor() const {
  auto r = core_->record(label_);
  return r ? r->monitor : std::nullopt;
}

struct Builder::Config : detail::Config {};

Builder::Builder() : config_(std::make_unique<Config>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// Each setter replaces the value set before it. A repeated scheme name replaces that scheme's
// handler.
Builder& Builder::single_instance(SingleInstanceOptions options) {
  config_->single_instance = std::move(options);
  return *this;
}
Builder& Builder::register_scheme(std::string name, SchemeHandler handler) {
  config_->schemes[std::move(name)] = std::move(handler);
  return *this;
}
Builder& Builder::on_command(CommandHandler handler) {
  config_->command_handler = std::move(handler);
  return *this;
}
// Duplicate labels collapse into the set. An empty list gives an empty set, and
// PageBridge::on_message then refuses every command not prefixed "host|" from every window.
Builder& Builder::allow_commands_from(std::vector<std::string> labels) {
  config_->command_labels = std::set<std::string>(labels.begin(), labels.end());
  return *this;
}
Builder& Builder::setup(std::function<Status(App&)> callback) {
  config_->setup = std::move(callback);
  return *this;
}
Builder& Builder::args(std::vector<std::string> argv) {
  config_->argv = std::move(argv);
  return *this;
}

// A scheme name must not be empty, must differ from the app's own scheme, and may use only
// lower-case letters, digits, '+', '-' and '.'. For example, "my-app" passes and "MyApp" fails on
// 'M'.
Result<App> Builder::build(Context context) {
  if (context.identity.identifier.empty()) return failure("the context has no identifier");
  if (!context.assets) return failure("the context has no assets");
  for (const auto& [name, handler] : config_->schemes) {
    if (name.empty() || name == context.app_scheme)
      return failure("scheme `" + name + "` cannot be registered");
    for (char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
        return failure("scheme `" + name + "` is not a lower-case scheme name");
    }
  }
  auto core = std::make_shared<detail::AppCore>(std::move(context), std::move(*config_));
  // The configuration has been moved into the core, so a fresh one is put in its place and the
  // builder stays usable.
  config_ = std::make_unique<Config>();
  auto s = core->start();
  if (!s) return failure(s.error());
  // State managed before build is handed to the core only after start succeeds.
  for (auto& [type, value] : pending_state_) core->manage(type, std::move(value));
  pending_state_.clear();
  return App(core);
}

}  // namespace orvane::fw
