// The GTK backend: GTK's main loop, UI-thread dispatch, the web context with its custom URI
// schemes, and the windows and trays it made.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core.hpp"
#include "tray.hpp"
#include "window.hpp"

namespace orvane::fw::detail::gtk {

class GtkBackend;

// WebKit passes this to on_scheme as user data, so on_scheme knows which scheme a request came in
// on. Each entry is owned through schemes_ by unique_ptr, so its address stays the same while the
// vector grows.
struct SchemeEntry {
  GtkBackend* backend;
  std::string name;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(AppCore& core) : core_(core) {}
  ~GtkBackend() override = default;

  Status init() override;
  bool post(std::function<void()> task) override;
  void run_loop() override { gtk_main(); }
  // Checks the loop depth first, so calling this when no loop is running does nothing.
  void quit_loop() override {
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  // gtk_main_iteration_do returns TRUE once gtk_main_quit has been called for the innermost loop,
  // so this returns true only while no quit is pending.
  bool iterate(bool may_block) override { return gtk_main_iteration_do(may_block) == FALSE; }

  Status create_window(const WindowOptions& options) override;
  NativeWindow* find(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // Lists the windows in label order, because windows_ is a std::map.
  std::vector<NativeWindow*> windows() override {
    std::vector<NativeWindow*> out;
    for (auto& [label, w] : windows_) out.push_back(w.get());
    return out;
  }

  Status add_tray(TrayOptions options) override;
  // Returns a copy of the menu, or nullopt for an unknown id.
  std::optional<std::vector<MenuItem>> tray_menu(const std::string& id) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return it->second.options.menu;
  }
  bool activate_tray_item(const std::string& id, const std::string& item) override;
  std::optional<std::filesystem::path> tray_icon_file(const std::string& id) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return it->second.icon->icon_file();
  }

  void evaluate(const std::string& label, const std::string& body,
                std::function<void(Result<Json>)> done) override;

  WebKitWebContext* web_context() const { return context_; }
  AppCore& core() { return core_; }
  bool own_origin(const char* uri) const;
  std::string label_of(WebKitWebView* view) const;
  void forget(const std::string& label);

 private:
  static void on_scheme(WebKitURISchemeRequest* request, gpointer entry);
  void serve_asset(WebKitURISchemeRequest* request);
  void serve_custom(const std::string& scheme, WebKitURISchemeRequest* request);

  struct TrayEntry {
    TrayOptions options;
    std::unique_ptr<TrayIcon> icon;
  };

  AppCore& core_;
  WebKitWebContext* context_ = nullptr;
  // Set in init to the app scheme plus "://localhost/"; own_origin accepts only URIs that start
  // with it.
  std::string origin_prefix_;
  std::vector<std::unique_ptr<SchemeEntry>> schemes_;
  // Keyed by label, so each label names at most one window; forget erases an entry and tells the
  // core the window closed.
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::map<std::string, TrayEntry> trays_;
};

}  // namespace orvane::fw::detail::gtk
