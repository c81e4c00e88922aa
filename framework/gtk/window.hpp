// One framework window on GTK: the toplevel, the WebKit web view it holds, and the page's
// channel to the core.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "backend_common.hpp"
#include "bridge.hpp"
#include "core.hpp"

namespace orvane::fw::detail::gtk {

class GtkBackend;

class WebWindow final : public NativeWindow {
 public:
  WebWindow(GtkBackend& backend, AppCore& core, const WindowOptions& options);
  ~WebWindow() override;

  Status build();

  Status set_size(LogicalSize inner) override;
  Status set_position(PhysicalPosition pos) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status unminimize() override;
  Status show() override;
  Status set_focus() override;
  // WebKitGTK has no per-view memory target; the web process manages its own caches.
  Status set_memory_level(MemoryLevel) override { return Status::success(); }
  PageBridge& bridge() override { return bridge_; }

  WebKitWebView* view() const { return view_; }
  ::GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  const std::string& label() const { return options_.label; }
  void evaluate(const std::string& body, std::function<void(Result<Json>)> done);
  void record_state();

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_state_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  void deliver(const std::string& text);
  // The page's web process ended: reloaded a few times in a while, then the window closes.
  void web_process_ended(WebKitWebProcessTerminationReason reason);

  GtkBackend& backend_;
  AppCore& core_;
  WindowOptions options_;
  std::string token_ = random_token();
  PageBridge bridge_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // Tasks posted for this window hold this, not the window: a late one finds it expired.
  std::shared_ptr<WebWindow*> alive_;
  ReloadBudget reload_budget_;
};

}  // namespace orvane::fw::detail::gtk
