// The Win32 backend: the message loop, UI-thread dispatch through a message-only window, the
// process's one WebView2 environment, and the windows and trays it made.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core.hpp"
#include "loader.hpp"
#include "tray.hpp"
#include "window.hpp"
#include "wv2.hpp"

namespace orvane::fw::detail::win32 {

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
  void with_environment(
      const std::string& browser_args,
      std::function<void(HRESULT, wv2::ComPtr<wv2::ICoreWebView2Environment>)> ready);
  // Forgets a failed environment, so that the next window or retry creates a new one.
  void drop_environment(wv2::ICoreWebView2Environment* failed);
  // The browser process of `dead` exited: every window on it gets a new web view.
  void browser_exited(wv2::ICoreWebView2Environment* dead);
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
  wv2::ComPtr<wv2::ICoreWebView2Environment> env_;
  std::vector<std::function<void(HRESULT, wv2::ComPtr<wv2::ICoreWebView2Environment>)>>
      env_waiters_;
  std::shared_ptr<int> env_generation_ = std::make_shared<int>(0);

  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::map<std::string, TrayEntry> trays_;
};

}  // namespace orvane::fw::detail::win32
