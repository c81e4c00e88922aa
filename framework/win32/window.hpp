// One framework window on Win32: the top-level window (host_window.hpp) and the WebView2 web
// view it holds, from creation and recovery to the page's messages and the resources it asks for.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "backend_common.hpp"
#include "bridge.hpp"
#include "core.hpp"
#include "host_window.hpp"
#include "wv2.hpp"

namespace orvane::fw::detail::win32 {

class Win32Backend;
struct UriParts;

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
  bool uses(wv2::ICoreWebView2Environment* env) const { return env && env_.get() == env; }
  // Its environment's browser process is gone: a new web view from a new environment, by the
  // same road as a first creation (one more try on failure).
  void restart_web_view();

 private:
  void start_web_view();
  void web_view_failed(const std::string& what, HRESULT hr);
  void process_failed(wv2::COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void controller_created(wv2::ComPtr<wv2::ICoreWebView2Controller> controller);
  Status configure();
  void deliver(const std::string& text);
  void on_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  void serve_asset(wv2::ICoreWebView2WebResourceRequestedEventArgs* args, const UriParts& uri);
  void serve_custom(const std::string& scheme,
                    wv2::ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& uri,
                    const UriParts& parts, wv2::ICoreWebView2WebResourceRequest* request);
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
  ReloadBudget reload_budget_;
  MemoryLevel memory_level_ = MemoryLevel::normal;
  bool memory_level_set_ = false;

  wv2::ComPtr<wv2::ICoreWebView2Environment> env_;
  wv2::ComPtr<wv2::ICoreWebView2Controller> controller_;
  wv2::ComPtr<wv2::ICoreWebView2> view_;
  wv2::ComPtr<wv2::ICoreWebView2_19> view19_;

  std::uint64_t next_eval_ = 1;
  std::map<std::uint64_t, std::function<void(Result<Json>)>> evals_;
};

}  // namespace orvane::fw::detail::win32
