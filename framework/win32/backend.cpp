// The Win32 backend: one apartment-threaded UI thread, its message loop and dispatch, and the
// WebView2 environment its windows share.
#include "backend.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <shellscalingapi.h>
#include <shlobj.h>

#include <filesystem>

#include "seams.hpp"
#include "util.hpp"

namespace orvane::fw::detail {
namespace win32 {

using namespace wv2;

namespace {

constexpr wchar_t kDispatchClass[] = L"orvane.fw.dispatch";
constexpr UINT kRunPosted = WM_APP + 0;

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

}  // namespace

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

Recovery& recovery() {
  static Recovery r;
  return r;
}

}  // namespace win32

std::unique_ptr<Backend> make_backend(AppCore& core) {
  return std::make_unique<win32::Win32Backend>(core);
}

std::optional<std::filesystem::path> user_data_dir(const std::string& identifier) {
  PWSTR roaming = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming)) && roaming)
    out = std::filesystem::path(roaming) / win32::widen(identifier);
  CoTaskMemFree(roaming);
  return out;
}

}  // namespace orvane::fw::detail
