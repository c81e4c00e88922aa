// Win32 windows hosting WebView2, on one apartment-threaded UI thread.
#include <windows.h>
// After windows.h, which they need.
#include <shellscalingapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "backend_common.hpp"
#include "bridge.hpp"
#include "command_state.hpp"
#include "core.hpp"
#include "fw/policy.hpp"
#include "loader.hpp"
#include "orvane/json/text.hpp"
#include "seams.hpp"
#include "tray.hpp"
#include "util.hpp"
#include "window.hpp"
#include "wv2.hpp"

namespace orvane::fw::detail {
namespace {

using namespace win32;
using namespace wv2;

constexpr wchar_t kDispatchClass[] = L"orvane.fw.dispatch";
constexpr UINT kRunPosted = WM_APP + 0;

bool valid_utf8(const std::string& s) {
  return s.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()),
                                          nullptr, 0) > 0;
}

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 204:
      return L"No Content";
    case 206:
      return L"Partial Content";
    case 304:
      return L"Not Modified";
    case 400:
      return L"Bad Request";
    case 403:
      return L"Forbidden";
    case 404:
      return L"Not Found";
    case 405:
      return L"Method Not Allowed";
    case 500:
      return L"Internal Server Error";
    case 503:
      return L"Service Unavailable";
    default:
      return L"";
  }
}

// Per-monitor awareness for the whole process, so that monitors and windows report physical
// pixels and their own scale. The manifest declares it too; this covers a host that lacks one.
// Every step may fail (Wine rejects PerMonitorV2, and refuses any change once the process is
// aware), and none of that may stop the program.
void declare_dpi_awareness() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set_context = user32 ? reinterpret_cast<SetContext>(reinterpret_cast<void*>(
                                  GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                            : nullptr;
  if (set_context) {
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return;
  }
  // From System32 only: a shcore.dll planted beside the program must never be the one loaded.
  if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    using SetAwareness = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
    auto set_awareness = reinterpret_cast<SetAwareness>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    if (set_awareness && SUCCEEDED(set_awareness(PROCESS_PER_MONITOR_DPI_AWARE))) return;
  }
  SetProcessDPIAware();
}

// Splits "http://host/path?query#fragment"; the path stays percent-encoded.
struct UriParts {
  std::string scheme;
  std::string host;
  std::string path = "/";
  std::string query;
};

UriParts split_uri(const std::string& uri) {
  UriParts u;
  auto colon = uri.find("://");
  if (colon == std::string::npos) return u;
  u.scheme = uri.substr(0, colon);
  auto rest = colon + 3;
  auto end_host = uri.find_first_of("/?#", rest);
  u.host = uri.substr(rest, end_host == std::string::npos ? std::string::npos : end_host - rest);
  for (auto& c : u.host) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : u.scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (end_host == std::string::npos) return u;
  auto end_path = uri.find_first_of("?#", end_host);
  if (uri[end_host] == '/')
    u.path = uri.substr(end_host,
                        end_path == std::string::npos ? std::string::npos : end_path - end_host);
  if (end_path != std::string::npos && uri[end_path] == '?') {
    auto hash = uri.find('#', end_path);
    u.query = uri.substr(end_path + 1,
                         hash == std::string::npos ? std::string::npos : hash - end_path - 1);
  }
  return u;
}

class Win32Backend;

class WebWindow final : public NativeWindow {
 public:
  WebWindow(Win32Backend& backend, AppCore& core, const WindowOptions& options);
  ~WebWindow() override;

  Status build();

  Status set_size(LogicalSize inner) override { return host_->set_size(inner); }
  Status set_position(PhysicalPosition pos) override { return host_->set_position(pos); }
  Status set_ignore_cursor_events(bool ignore) override {
    return host_->set_ignore_cursor_events(ignore);
  }
  Status unminimize() override { return host_->unminimize(); }
  Status show() override { return host_->show(); }
  Status set_focus() override;
  Status set_memory_level(MemoryLevel level) override;
  PageBridge& bridge() override { return bridge_; }

  const std::string& label() const { return options_.label; }
  HWND hwnd() const { return host_ ? host_->hwnd() : nullptr; }
  void close() {
    if (host_) host_->close();
  }
  void evaluate(const std::string& body, std::function<void(Result<Json>)> done);
  void record_state();
  bool uses(ICoreWebView2Environment* env) const { return env && env_.get() == env; }
  // Its environment's browser process is gone: a new web view from a new environment, by the
  // same road as a first creation (one more try on failure).
  void restart_web_view();

 private:
  void start_web_view();
  void web_view_failed(const std::string& what, HRESULT hr);
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // The web view is gone for good: the end of a required window is the program's stop.
  void lost(const std::string& text);
  void controller_created(ComPtr<ICoreWebView2Controller> controller);
  Status configure();
  void deliver(const std::string& text);
  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  void serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args, const UriParts& uri);
  void serve_custom(const std::string& scheme, ICoreWebView2WebResourceRequestedEventArgs* args,
                    const std::string& uri, const UriParts& parts,
                    ICoreWebView2WebResourceRequest* request);
  void on_destroyed();
  void release_web_view();

  Win32Backend& backend_;
  AppCore& core_;
  WindowOptions options_;
  std::string token_ = random_token();
  PageBridge bridge_;
  std::unique_ptr<HostWindow> host_;
  // Callbacks of the runtime hold this, not the window: a late one for a closed window finds
  // it expired.
  std::shared_ptr<WebWindow*> alive_;
  int creation_attempts_ = 0;
  std::deque<std::chrono::steady_clock::time_point> reloads_;
  MemoryLevel memory_level_ = MemoryLevel::normal;
  bool memory_level_set_ = false;

  ComPtr<ICoreWebView2Environment> env_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  ComPtr<ICoreWebView2_19> view19_;

  std::uint64_t next_eval_ = 1;
  std::map<std::uint64_t, std::function<void(Result<Json>)>> evals_;
};

class Win32Backend final : public Backend {
 public:
  explicit Win32Backend(AppCore& core) : core_(core) {}
  ~Win32Backend() override;

  Status init() override;
  bool post(std::function<void()> task) override;
  void run_loop() override;
  void quit_loop() override {
    if (loop_depth_ > 0) PostQuitMessage(0);
  }
  bool iterate(bool may_block) override;

  Status create_window(const WindowOptions& options) override;
  NativeWindow* find(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<NativeWindow*> windows() override {
    std::vector<NativeWindow*> out;
    for (auto& [label, w] : windows_) out.push_back(w.get());
    return out;
  }

  Status add_tray(TrayOptions options) override;
  std::optional<std::vector<MenuItem>> tray_menu(const std::string& id) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return it->second.options.menu;
  }
  bool activate_tray_item(const std::string& id, const std::string& item) override;

  void evaluate(const std::string& label, const std::string& body,
                std::function<void(Result<Json>)> done) override;

  AppCore& core() { return core_; }
  bool shutting_down() const { return shutting_down_; }
  bool own_origin(const std::string& uri) const { return uri.rfind(origin_prefix_, 0) == 0; }
  std::string page_url(const std::string& page) const;
  // The host of a registered scheme's virtual origin, or empty.
  std::string scheme_of_host(const std::string& host) const;
  const std::vector<std::wstring>& filters() const { return filters_; }
  // Runs `ready` with the process's environment, creating it first for the first window
  // (with that window's browser arguments).
  void with_environment(const std::string& browser_args,
                        std::function<void(HRESULT, ComPtr<ICoreWebView2Environment>)> ready);
  // Forgets a failed environment, so that the next window or retry creates a new one.
  void drop_environment(ICoreWebView2Environment* failed);
  // The browser process of `dead` exited: every window on it gets a new web view.
  void browser_exited(ICoreWebView2Environment* dead);
  void show_stop(const std::string& text) override;
  // Without NIM_DELETE a dead icon stays in the notification area, and a new one is added beside
  // it by the program that starts next (an update's).
  void loop_ended() override { trays_.clear(); }
  void forget(const std::string& label);

 private:
  static LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void run_posted();

  struct TrayEntry {
    TrayOptions options;
    std::unique_ptr<TrayIcon> icon;
  };

  AppCore& core_;
  bool com_ready_ = false;
  bool shutting_down_ = false;
  HWND dispatch_ = nullptr;
  int loop_depth_ = 0;

  std::mutex posted_mu_;
  std::deque<std::function<void()>> posted_;
  bool accepting_posts_ = false;

  std::string origin_prefix_;
  std::vector<std::wstring> filters_;
  std::optional<RuntimeLocation> runtime_;

  enum class EnvState { none, creating, ready };
  EnvState env_state_ = EnvState::none;
  ComPtr<ICoreWebView2Environment> env_;
  std::vector<std::function<void(HRESULT, ComPtr<ICoreWebView2Environment>)>> env_waiters_;
  std::shared_ptr<int> env_generation_ = std::make_shared<int>(0);

  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::map<std::string, TrayEntry> trays_;
};

// ---- backend

Status Win32Backend::init() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr)) return Status::failure(error_text("cannot set up COM on the UI thread", hr));
  com_ready_ = true;
  declare_dpi_awareness();
  if (auto s = register_window_classes(); !s) return s;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32Backend::dispatch_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kDispatchClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Status::failure(last_error_text("cannot register the dispatch window class"));
  // A window, not the thread's queue: thread messages are lost while a modal loop (a menu,
  // a window being moved) runs, window messages are dispatched by it.
  dispatch_ = CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!dispatch_) return Status::failure(last_error_text("cannot create the dispatch window"));
  SetWindowLongPtrW(dispatch_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  {
    std::lock_guard lock(posted_mu_);
    accepting_posts_ = true;
  }

  const auto& app_scheme = core_.context().app_scheme;
  origin_prefix_ = "http://" + app_scheme + ".localhost/";
  std::vector<std::string> hosts{app_scheme};
  for (const auto& [name, handler] : core_.config().schemes) hosts.push_back(name);
  // Every request under our hosts is ours to answer, https too: none may reach the network,
  // where anything listening on this machine's port would be served under our origin.
  for (const auto& h : hosts) {
    filters_.push_back(widen("http://" + h + ".localhost/*"));
    filters_.push_back(widen("https://" + h + ".localhost/*"));
  }
  return Status::success();
}

Win32Backend::~Win32Backend() {
  shutting_down_ = true;
  {
    std::lock_guard lock(posted_mu_);
    accepting_posts_ = false;
  }
  // Windows first (each closes its web view), then what they shared.
  auto windows = std::move(windows_);
  windows.clear();
  trays_.clear();
  env_waiters_.clear();
  env_.reset();
  if (dispatch_) {
    SetWindowLongPtrW(dispatch_, GWLP_USERDATA, 0);
    DestroyWindow(dispatch_);
  }
  std::deque<std::function<void()>> left;
  {
    std::lock_guard lock(posted_mu_);
    left.swap(posted_);
  }
  left.clear();
  if (com_ready_) CoUninitialize();
}

bool Win32Backend::post(std::function<void()> task) {
  std::unique_lock lock(posted_mu_);
  if (!accepting_posts_) return false;
  bool wake = posted_.empty();
  posted_.push_back(std::move(task));
  // One message stands for the whole queue: bursts never come near the limit of posted
  // messages per queue.
  if (wake && !PostMessageW(dispatch_, kRunPosted, 0, 0)) {
    auto refused = std::move(posted_.back());
    posted_.pop_back();
    lock.unlock();
    return false;  // `refused` is destroyed here, unrun, outside the lock
  }
  return true;
}

void Win32Backend::run_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(posted_mu_);
    batch.swap(posted_);
  }
  for (auto& task : batch) {
    if (task) task();
  }
}

LRESULT CALLBACK Win32Backend::dispatch_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunPosted) {
    if (auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      self->run_posted();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void Win32Backend::run_loop() {
  ++loop_depth_;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  --loop_depth_;
}

bool Win32Backend::iterate(bool may_block) {
  MsgWaitForMultipleObjectsEx(0, nullptr, may_block ? 50 : 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) return true;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return true;
}

std::string Win32Backend::page_url(const std::string& page) const {
  std::string url = page;
  while (!url.empty() && url.front() == '/') url.erase(0, 1);
  return origin_prefix_ + url;
}

std::string Win32Backend::scheme_of_host(const std::string& host) const {
  static const std::string kSuffix = ".localhost";
  if (host.size() <= kSuffix.size() ||
      host.compare(host.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return {};
  std::string name = host.substr(0, host.size() - kSuffix.size());
  return core_.config().schemes.count(name) ? name : std::string();
}

void Win32Backend::with_environment(
    const std::string& browser_args,
    std::function<void(HRESULT, ComPtr<ICoreWebView2Environment>)> ready) {
  if (env_state_ == EnvState::ready) {
    ready(S_OK, env_);
    return;
  }
  env_waiters_.push_back(std::move(ready));
  if (env_state_ == EnvState::creating) return;
  env_state_ = EnvState::creating;

  std::wstring data_folder;
  PWSTR local = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)))
    data_folder =
        std::wstring(local) + L"\\" + widen(core_.context().identity.identifier) + L"\\EBWebView";
  CoTaskMemFree(local);

  // A generation tells a late answer of a dropped environment from the current one.
  auto generation = std::make_shared<int>(*env_generation_ + 1);
  env_generation_ = generation;
  std::weak_ptr<int> current = generation;
  auto finish = [this, current](HRESULT hr, ComPtr<ICoreWebView2Environment> env) {
    if (current.expired() || shutting_down_) return;
    auto waiters = std::move(env_waiters_);
    env_waiters_.clear();
    if (SUCCEEDED(hr) && env) {
      env_ = env;
      env_state_ = EnvState::ready;
    } else {
      env_state_ = EnvState::none;
      if (SUCCEEDED(hr)) hr = E_FAIL;
    }
    for (auto& w : waiters) w(hr, env);
  };
  auto s = create_environment(*runtime_, data_folder, widen(browser_args), finish);
  if (!s) {
    // Nothing will answer: tell the waiters now, as a failed creation.
    if (!current.expired() && env_state_ == EnvState::creating) finish(E_FAIL, nullptr);
  }
}

void Win32Backend::drop_environment(ICoreWebView2Environment* failed) {
  if (env_state_ == EnvState::ready && env_.get() != failed && failed != nullptr) return;
  env_.reset();
  env_state_ = EnvState::none;
  env_generation_ = std::make_shared<int>(*env_generation_ + 1);
}

void Win32Backend::browser_exited(ICoreWebView2Environment* dead) {
  if (shutting_down_ || !dead) return;
  // Kept alive across the restarts below, which release the windows' own references.
  auto keep = ComPtr<ICoreWebView2Environment>::retain(dead);
  drop_environment(dead);
  std::vector<WebWindow*> affected;
  for (auto& [label, w] : windows_)
    if (w->uses(dead)) affected.push_back(w.get());
  for (auto* w : affected) w->restart_web_view();
}

void Win32Backend::show_stop(const std::string& text) {
  // Owned by no window: the program's own windows may be the thing that failed.
  MessageBoxW(nullptr, widen(text).c_str(), widen(core_.context().identity.product_name).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

void Win32Backend::forget(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto doomed = std::move(it->second);
  windows_.erase(it);
  if (!shutting_down_) core_.window_closed(label);
  // The window's own procedure is still on the stack: delete it once that has returned.
  auto* raw = doomed.release();
  if (!post([raw] { delete raw; })) delete raw;
}

Status Win32Backend::create_window(const WindowOptions& options) {
  if (windows_.count(options.label))
    return Status::failure("a window labelled `" + options.label + "` already exists");
  // A missing runtime is found here, before any window shows.
  if (!runtime_) {
    auto found = find_runtime();
    if (!found) return Status::failure(found.error());
    runtime_ = *found;
  }
  auto w = std::make_unique<WebWindow>(*this, core_, options);
  auto* raw = w.get();
  windows_.emplace(options.label, std::move(w));
  auto s = raw->build();
  if (!s) {
    auto it = windows_.find(options.label);
    if (it != windows_.end()) {
      auto doomed = std::move(it->second);
      windows_.erase(it);
    }
  }
  return s;
}

Status Win32Backend::add_tray(TrayOptions options) {
  if (options.id.empty()) return Status::failure("a tray icon needs an id");
  if (trays_.count(options.id)) return Status::failure("tray `" + options.id + "` already exists");
  auto id = options.id;
  auto icon = TrayIcon::create(
      options, [this, id](std::string item) { activate_tray_item(id, item); },
      [this](std::string why) {
        const std::string& product = core_.context().identity.product_name;
        core_.stop("Windows did not take " + product +
                   "'s icon for the notification area. Sign out of Windows and in again, or "
                   "start " +
                   product + " again. (" + why + ")");
      });
  if (!icon) return Status::failure(icon.error());
  trays_.emplace(id, TrayEntry{std::move(options), std::move(icon).value()});
  return Status::success();
}

bool Win32Backend::activate_tray_item(const std::string& id, const std::string& item) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return false;
  auto& o = it->second.options;
  bool found = false;
  for (const auto& m : o.menu) {
    if (!m.separator && m.enabled && m.id == item) found = true;
  }
  if (!found) return false;
  if (o.on_menu) {
    auto handler = o.on_menu;  // the handler may add trays
    auto app = core_.app();
    handler(app, item);
  }
  return true;
}

void Win32Backend::evaluate(const std::string& label, const std::string& body,
                            std::function<void(Result<Json>)> done) {
  auto it = windows_.find(label);
  if (it == windows_.end()) {
    done(failure("no window labelled `" + label + "`"));
    return;
  }
  it->second->evaluate(body, std::move(done));
}

// ---- window

WebWindow::WebWindow(Win32Backend& backend, AppCore& core, const WindowOptions& options)
    : backend_(backend),
      core_(core),
      options_(options),
      bridge_(core, options.label, [this](const std::string& text) { deliver(text); }),
      alive_(std::make_shared<WebWindow*>(this)) {}

WebWindow::~WebWindow() {
  alive_.reset();
  release_web_view();
  host_.reset();
}

Status WebWindow::build() {
  HostWindow::Events events;
  events.bounds_changed = [this] {
    if (controller_) controller_->put_Bounds(host_->client_rect());
  };
  events.moved = [this] {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  };
  events.minimized_changed = [this](bool minimized) {
    if (controller_) controller_->put_IsVisible(minimized ? FALSE : TRUE);
  };
  events.state_changed = [this] { record_state(); };
  events.destroyed = [this] { on_destroyed(); };
  auto host = HostWindow::create(options_, std::move(events));
  if (!host) return Status::failure(host.error());
  host_ = std::move(host).value();
  record_state();
  start_web_view();
  return Status::success();
}

void WebWindow::record_state() {
  if (!host_ || backend_.shutting_down()) return;
  core_.update_record(options_.label, host_->record());
}

void WebWindow::start_web_view() {
  std::weak_ptr<WebWindow*> alive = alive_;
  backend_.with_environment(
      options_.additional_browser_args, [alive](HRESULT hr, ComPtr<ICoreWebView2Environment> env) {
        auto self = alive.lock();
        if (!self) return;
        WebWindow* w = *self;
        if (FAILED(hr) || !env) {
          w->web_view_failed("cannot start the WebView2 runtime", hr);
          return;
        }
        auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [alive, env](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
              auto self = alive.lock();
              if (!self) {
                // The window closed meanwhile: the new web view has no place to live.
                if (SUCCEEDED(hr) && controller) controller->Close();
                return S_OK;
              }
              WebWindow* w = *self;
              if (FAILED(hr) || !controller) {
                w->backend_.drop_environment(env.get());
                w->web_view_failed("cannot create the web view", FAILED(hr) ? hr : E_FAIL);
                return S_OK;
              }
              w->env_ = env;
              w->controller_created(ComPtr<ICoreWebView2Controller>::retain(controller));
              return S_OK;
            });
        HRESULT started = env->CreateCoreWebView2Controller(w->hwnd(), handler.get());
        if (FAILED(started)) {
          if (auto again = alive.lock()) {
            w->backend_.drop_environment(env.get());
            w->web_view_failed("cannot create the web view", started);
          }
        }
      });
}

void WebWindow::web_view_failed(const std::string& what, HRESULT hr) {
  release_web_view();
  // The runtime's own advice: one more try with a new environment, unless the environment
  // was refused for the options it was asked with.
  if (creation_attempts_ == 0 && hr != HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
    ++creation_attempts_;
    start_web_view();
    return;
  }
  lost(error_text(what, hr));
  close();
}

void WebWindow::restart_web_view() {
  release_web_view();
  // Until the new document says it is ready, nothing is delivered to a web view that is gone.
  bridge_.navigation_started();
  creation_attempts_ = 0;
  reloads_.clear();
  start_web_view();
}

void WebWindow::lost(const std::string& text) {
  std::string line = "window `" + options_.label + "`: " + text;
  if (options_.required) {
    core_.stop(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void WebWindow::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // Every web view of the environment died with it, not only this one.
    backend_.browser_exited(env_.get());
    return;
  }
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
    return;  // a helper process (GPU, utility, a frame's renderer): the runtime starts it again
  // A page whose renderer died comes back by reloading, and then subscribes again; a page that
  // keeps failing is not reloaded for ever.
  const auto& limits = recovery();
  auto now = limits.now();
  while (!reloads_.empty() && now - reloads_.front() >= limits.reload_window) reloads_.pop_front();
  if (view_ && int(reloads_.size()) < limits.reloads) {
    reloads_.push_back(now);
    HRESULT hr = view_->Reload();
    if (SUCCEEDED(hr)) return;
    web_view_failed("cannot reload the page", hr);
    return;
  }
  lost("the web view's page process failed " + std::to_string(reloads_.size() + 1) +
       " times within " +
       std::to_string(
           std::chrono::duration_cast<std::chrono::seconds>(limits.reload_window).count()) +
       " s (kind " + std::to_string(int(kind)) + ")");
}

void WebWindow::controller_created(ComPtr<ICoreWebView2Controller> controller) {
  controller_ = std::move(controller);
  auto s = configure();
  if (!s) {
    release_web_view();
    lost(s.error());
    close();
  }
}

Status WebWindow::configure() {
  auto check = [](HRESULT hr, const char* what) {
    return SUCCEEDED(hr) ? Status::success() : Status::failure(error_text(what, hr));
  };
  if (auto s = check(controller_->get_CoreWebView2(view_.put()), "cannot reach the web view"); !s)
    return s;
  if (!view_) return Status::failure("the runtime gave no web view");
  if (options_.transparent) {
    auto c2 = controller_.as<ICoreWebView2Controller2>();
    if (!c2) return Status::failure("this WebView2 runtime cannot make a transparent web view");
    if (auto s = check(c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0}),
                       "cannot make the web view transparent");
        !s)
      return s;
  }
  view19_ = view_.as<ICoreWebView2_19>();

  ComPtr<ICoreWebView2Settings> settings;
  if (auto s = check(view_->get_Settings(settings.put()), "cannot reach the web view's settings");
      !s)
    return s;
  if (!settings) return Status::failure("the runtime gave no web view settings");
  // What a page of ours never needs, and what would show on a small transparent overlay.
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsBuiltInErrorPageEnabled(FALSE);
  // Later settings exist only on newer runtimes; each is skipped where it is missing.
  if (auto s3 = settings.as<ICoreWebView2Settings3>())
    s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  if (auto s4 = settings.as<ICoreWebView2Settings4>()) {
    s4->put_IsPasswordAutosaveEnabled(FALSE);
    s4->put_IsGeneralAutofillEnabled(FALSE);
  }
  if (auto s5 = settings.as<ICoreWebView2Settings5>()) s5->put_IsPinchZoomEnabled(FALSE);
  if (auto s6 = settings.as<ICoreWebView2Settings6>()) s6->put_IsSwipeNavigationEnabled(FALSE);

  std::weak_ptr<WebWindow*> alive = alive_;
  EventRegistrationToken token{};
  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      [alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        auto self = alive.lock();
        if (!self || !args) return S_OK;
        CoTaskString uri;
        args->get_Uri(uri.put());
        if (!(*self)->backend_.own_origin(narrow(uri.get()))) {
          args->put_Cancel(TRUE);
          return S_OK;
        }
        (*self)->bridge_.navigation_started();
        return S_OK;
      });
  if (auto s = check(view_->add_NavigationStarting(navigation.get(), &token),
                     "cannot watch the web view's navigation");
      !s)
    return s;
  auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
      [alive](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
        auto self = alive.lock();
        if (!self || !args) return S_OK;
        BOOL ok = FALSE;
        args->get_IsSuccess(&ok);
        if (!ok) (*self)->bridge_.navigation_failed();
        return S_OK;
      });
  if (auto s = check(view_->add_NavigationCompleted(completed.get(), &token),
                     "cannot watch the web view's navigation");
      !s)
    return s;
  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        // Handled without a new web view: no popup ever opens.
        if (args) args->put_Handled(TRUE);
        return S_OK;
      });
  if (auto s = check(view_->add_NewWindowRequested(new_window.get(), &token),
                     "cannot refuse new windows");
      !s)
    return s;
  auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      [alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        if (auto self = alive.lock(); self && args) (*self)->on_message(args);
        return S_OK;
      });
  if (auto s = check(view_->add_WebMessageReceived(message.get(), &token),
                     "cannot receive the page's messages");
      !s)
    return s;
  auto resource = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      [alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        if (auto self = alive.lock(); self && args) (*self)->on_resource(args);
        return S_OK;
      });
  if (auto s = check(view_->add_WebResourceRequested(resource.get(), &token),
                     "cannot serve the application's pages");
      !s)
    return s;
  for (const auto& filter : backend_.filters()) {
    if (auto s = check(view_->AddWebResourceRequestedFilter(filter.c_str(),
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                       "cannot serve the application's pages");
        !s)
      return s;
  }
  auto failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
      [alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        auto self = alive.lock();
        if (!self) return S_OK;
        COREWEBVIEW2_PROCESS_FAILED_KIND kind =
            COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
        if (args) args->get_ProcessFailedKind(&kind);
        // Handled from the loop: a new web view is not made inside the old one's callback.
        std::weak_ptr<WebWindow*> later = alive;
        (*self)->backend_.post([later, kind] {
          if (auto again = later.lock()) (*again)->process_failed(kind);
        });
        return S_OK;
      });
  if (auto s = check(view_->add_ProcessFailed(failed.get(), &token),
                     "cannot watch the web view's processes");
      !s)
    return s;

  if (memory_level_set_ && view19_) {
    view19_->put_MemoryUsageTargetLevel(memory_level_ == MemoryLevel::low
                                            ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW
                                            : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
  }
  controller_->put_Bounds(host_->client_rect());
  controller_->put_IsVisible(IsIconic(hwnd()) ? FALSE : TRUE);

  // The facilities must be in place before the first document: navigate only once the
  // runtime says the script is registered.
  auto script = widen(page_facilities_script(token_, PageTransport::webview2));
  auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [alive](HRESULT hr, LPCWSTR) -> HRESULT {
        auto self = alive.lock();
        if (!self) return S_OK;
        WebWindow* w = *self;
        if (!w->view_) return S_OK;
        if (FAILED(hr)) {
          w->web_view_failed("cannot install the page's facilities", hr);
          return S_OK;
        }
        HRESULT nav = w->view_->Navigate(widen(w->backend_.page_url(w->options_.url)).c_str());
        if (FAILED(nav)) {
          std::fprintf(stderr, "window `%s`: %s\n", w->options_.label.c_str(),
                       error_text("cannot open the page", nav).c_str());
          std::fflush(stderr);
        }
        return S_OK;
      });
  return check(view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get()),
               "cannot install the page's facilities");
}

void WebWindow::deliver(const std::string& text) {
  // Data, never script: the page receives the parsed value in a message event.
  if (view_) view_->PostWebMessageAsJson(widen(text).c_str());
}

void WebWindow::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoTaskString text, source;
  // Our facilities post strings; anything else is not theirs.
  if (FAILED(args->TryGetWebMessageAsString(text.put())) || !text.get()) return;
  args->get_Source(source.put());
  PageMessage read = read_page_message(narrow(text.get()));
  const Json& message = read.value;
  if (!message.is_object()) return;
  auto token = message.find("token");
  bool ours = token != message.end() && token->is_string() && *token == token_;
  std::string url = narrow(source.get());
  auto t = message.find("t");
  if (ours && !read.too_deep && t != message.end() && *t == "eval") {
    auto id = message.find("id");
    if (id == message.end() || !id->is_number_unsigned()) return;
    auto it = evals_.find(id->get<std::uint64_t>());
    if (it == evals_.end()) return;
    auto done = std::move(it->second);
    evals_.erase(it);
    auto ok = message.find("ok");
    if (ok != message.end() && *ok == true) {
      auto v = message.find("value");
      done(v != message.end() && v->is_string() ? json::parse(v->get<std::string>()) : Json());
    } else {
      auto e = message.find("error");
      done(failure(e != message.end() && e->is_string() ? e->get<std::string>()
                                                        : std::string("evaluation failed")));
    }
    return;
  }
  // The sender check: our facilities (the token), in the top frame (the only frame this
  // event reports) of a page of our own origin.
  if (!ours || !backend_.own_origin(url)) {
    bridge_.refuse(message);
    return;
  }
  bridge_.on_message(message, url, read.too_deep);
}

void WebWindow::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoTaskString uri;
  if (SUCCEEDED(args->get_Request(request.put())) && request) request->get_Uri(uri.put());
  std::string text = narrow(uri.get());
  auto parts = split_uri(text);
  const auto& app_scheme = core_.context().app_scheme;
  if (parts.scheme == "http" && parts.host == app_scheme + ".localhost") {
    serve_asset(args, parts);
    return;
  }
  if (parts.scheme == "http") {
    if (auto scheme = backend_.scheme_of_host(parts.host); !scheme.empty() && request) {
      serve_custom(scheme, args, text, parts, request.get());
      return;
    }
  }
  // Under one of our hosts, but nothing we serve: answered all the same.
  serve_asset(args, UriParts{});
}

namespace {

// Builds and hands over one response. Every filtered request ends here, so that none falls
// through to the network.
void answer(ICoreWebView2Environment* env, ICoreWebView2WebResourceRequestedEventArgs* args,
            SchemeResponse r) {
  int status = r.status >= 100 && r.status <= 599 ? r.status : 500;
  ComPtr<IStream> body = ComPtr<IStream>::adopt(
      SHCreateMemStream(r.body.empty() ? nullptr : r.body.data(), UINT(r.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (env && body) {
    if (FAILED(env->CreateWebResourceResponse(body.get(), status, reason_phrase(status), nullptr,
                                              response.put())))
      response.reset();
  }
  if (!response) {
    // Still an answer, if not the one meant: a request left without one would go on to the
    // network under our origin.
    if (!env ||
        FAILED(env->CreateWebResourceResponse(nullptr, 500, reason_phrase(500), nullptr,
                                              response.put())) ||
        !response)
      return;
    args->put_Response(response.get());
    return;
  }
  ComPtr<ICoreWebView2HttpResponseHeaders> headers;
  if (SUCCEEDED(response->get_Headers(headers.put())) && headers) {
    // Headers that are not valid header text are left out rather than trusted: a line break
    // in a value would otherwise start a header of its own.
    for (const auto& [name, value] : r.headers) {
      if (!header_text_ok(name, true) || !header_text_ok(value, false) || !valid_utf8(value))
        continue;
      headers->AppendHeader(widen(name).c_str(), widen(value).c_str());
    }
  }
  args->put_Response(response.get());
}

}  // namespace

void WebWindow::serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args, const UriParts& uri) {
  const auto& env = env_;
  const auto& context = core_.context();
  SchemeResponse r;
  std::optional<Bytes> body;
  if (!uri.host.empty()) body = context.assets->get(uri.path);
  if (!body) {
    r.status = 404;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    answer(env.get(), args, std::move(r));
    return;
  }
  std::string type(mime_type_for(uri.path));
  if (type.rfind("text/", 0) == 0 || type == "application/json") type += "; charset=utf-8";
  r.headers.emplace_back("Content-Type", type);
  r.headers.emplace_back(
      "Content-Security-Policy",
      compose_policy(context.security_policy, context.assets->script_hashes(uri.path)));
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = std::move(*body);
  answer(env.get(), args, std::move(r));
}

void WebWindow::serve_custom(const std::string& scheme,
                             ICoreWebView2WebResourceRequestedEventArgs* args,
                             const std::string& uri, const UriParts& parts,
                             ICoreWebView2WebResourceRequest* request) {
  SchemeRequest req;
  req.uri = uri;
  req.scheme = scheme;
  req.path = parts.path;
  req.query = parts.query;
  req.window_label = options_.label;
  CoTaskString method;
  if (SUCCEEDED(request->get_Method(method.put()))) req.method = narrow(method.get());
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers &&
      SUCCEEDED(headers->GetIterator(it.put())) && it) {
    BOOL has = FALSE;
    for (int guard = 0; guard < 1000 && SUCCEEDED(it->get_HasCurrentHeader(&has)) && has; ++guard) {
      CoTaskString name, value;
      if (SUCCEEDED(it->GetCurrentHeader(name.put(), value.put())))
        req.headers.emplace_back(narrow(name.get()), narrow(value.get()));
      BOOL next = FALSE;
      if (FAILED(it->MoveNext(&next)) || !next) break;
    }
  }

  // The answer may come later and from any thread: the deferral keeps the request open, and
  // the COM objects stay on the UI thread inside one shared record.
  struct Pending {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
    ComPtr<ICoreWebView2Environment> env;
  };
  auto pending = std::make_shared<Pending>();
  pending->args = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args);
  args->GetDeferral(pending->deferral.put());
  pending->env = env_;
  auto state =
      std::make_shared<ResponderState>(core_.weak_from_this(), [pending](SchemeResponse r) {
        answer(pending->env.get(), pending->args.get(), std::move(r));
        if (pending->deferral) pending->deferral->Complete();
        pending->deferral.reset();
        pending->args.reset();
        pending->env.reset();
      });
  SchemeResponder responder(std::move(state));
  const auto& handler = core_.config().schemes.at(scheme);
  // Nothing may unwind through the runtime's callback; a handler that throws answers 500.
  try {
    if (handler) handler(req, responder);
  } catch (...) {
    SchemeResponse failed;
    failed.status = 500;
    responder.respond(std::move(failed));
  }
}

void WebWindow::evaluate(const std::string& body, std::function<void(Result<Json>)> done) {
  if (!view_) {
    done(failure("the web view of `" + options_.label + "` is not ready"));
    return;
  }
  std::uint64_t id = next_eval_++;
  evals_.emplace(id, std::move(done));
  // The result comes back over the page's own channel, as the runtime's script call does not
  // wait for promises.
  std::string script = "(async () => { var m; try { var v = await (async () => {" + body +
                       "\n})(); m = { ok: true, value: JSON.stringify(v === undefined ? null : v) "
                       "}; } catch (e) { m = { ok: false, error: String(e && e.message ? "
                       "e.message : e) }; } m.t = \"eval\"; m.id = " +
                       std::to_string(id) + "; m.token = \"" + token_ +
                       "\"; window.chrome.webview.postMessage(JSON.stringify(m)); })();";
  std::weak_ptr<WebWindow*> alive = alive_;
  auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      [alive, id](HRESULT hr, LPCWSTR) -> HRESULT {
        auto self = alive.lock();
        if (!self || SUCCEEDED(hr)) return S_OK;
        auto it = (*self)->evals_.find(id);
        if (it == (*self)->evals_.end()) return S_OK;
        auto cb = std::move(it->second);
        (*self)->evals_.erase(it);
        cb(failure(error_text("the script did not run", hr)));
        return S_OK;
      });
  HRESULT hr = view_->ExecuteScript(widen(script).c_str(), handler.get());
  if (FAILED(hr)) {
    auto it = evals_.find(id);
    if (it != evals_.end()) {
      auto cb = std::move(it->second);
      evals_.erase(it);
      cb(failure(error_text("the script did not run", hr)));
    }
  }
}

Status WebWindow::set_focus() {
  auto s = host_->set_focus();
  if (s && controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return s;
}

Status WebWindow::set_memory_level(MemoryLevel level) {
  // Kept for a web view that does not exist yet; a runtime without the interface has no such
  // hint, which is no failure.
  memory_level_ = level;
  memory_level_set_ = true;
  if (view19_) {
    view19_->put_MemoryUsageTargetLevel(level == MemoryLevel::low
                                            ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW
                                            : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
  }
  return Status::success();
}

void WebWindow::release_web_view() {
  env_.reset();
  view19_.reset();
  view_.reset();
  if (controller_) controller_->Close();
  controller_.reset();
}

void WebWindow::on_destroyed() {
  alive_.reset();
  release_web_view();
  auto evals = std::move(evals_);
  evals_.clear();
  for (auto& [id, done] : evals) done(failure("the window was closed"));
  backend_.forget(options_.label);
}

}  // namespace

namespace win32 {
Recovery& recovery() {
  static Recovery r;
  return r;
}
}  // namespace win32

std::unique_ptr<Backend> make_backend(AppCore& core) {
  return std::make_unique<Win32Backend>(core);
}

std::optional<std::filesystem::path> user_data_dir(const std::string& identifier) {
  PWSTR roaming = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)) && roaming)
    out = std::filesystem::path(roaming) / widen(identifier);
  CoTaskMemFree(roaming);
  return out;
}

}  // namespace orvane::fw::detail
