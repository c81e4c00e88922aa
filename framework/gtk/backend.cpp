// GTK 3 + WebKitGTK 4.1 on X11.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "backend_common.hpp"
#include "bridge.hpp"
#include "command_state.hpp"
#include "core.hpp"
#include "fw/policy.hpp"
#include "orvane/json/text.hpp"
#include "private_folder.hpp"

namespace orvane::fw::detail {
namespace {

// `<identifier>-tray` in the user's private runtime folder (see private_folder.hpp).
std::optional<PrivateFolder> tray_icon_folder(const AppCore& core) {
  const auto& identifier = core.context().identity.identifier;
  const auto& single = core.config().single_instance;
  auto base = private_runtime_folder(identifier, single ? single->fallback_dir : "");
  if (!base) return std::nullopt;
  auto folder = private_subfolder(*base, identifier + "-tray");
  ::close(base->fd);
  if (!folder) return std::nullopt;
  return *folder;
}

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

// Hands a response to WebKit. Headers that are not valid header text (a content type from
// some other program, say) are left out rather than trusted.
void finish_request(WebKitURISchemeRequest* request, SchemeResponse r) {
  auto size = r.body.size();
  GBytes* bytes = g_bytes_new(r.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  int status = r.status >= 100 && r.status <= 599 ? r.status : 500;
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    if (!header_text_ok(name, true) || !header_text_ok(value, false) ||
        !g_utf8_validate(value.data(), value.size(), nullptr))
      continue;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (iequals(name, "Content-Type")) {
      std::string type = value.substr(0, value.find(';'));
      while (!type.empty() && type.back() == ' ') type.pop_back();
      webkit_uri_scheme_response_set_content_type(response, type.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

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

  void deliver(const std::string& text);

  GtkBackend& backend_;
  AppCore& core_;
  WindowOptions options_;
  std::string token_ = random_token();
  PageBridge bridge_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
};

struct Tray {
  TrayOptions options;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};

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
  void quit_loop() override {
    if (gtk_main_level() > 0) gtk_main_quit();
  }
  bool iterate(bool may_block) override { return gtk_main_iteration_do(may_block) == FALSE; }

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
    return it->second->options.menu;
  }
  bool activate_tray_item(const std::string& id, const std::string& item) override;
  std::optional<std::filesystem::path> tray_icon_file(const std::string& id) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    const gchar* folder = app_indicator_get_icon_theme_path(it->second->indicator);
    const gchar* icon = app_indicator_get_icon(it->second->indicator);
    if (!folder || !icon || !*icon) return std::nullopt;
    return std::filesystem::path(folder) / (std::string(icon) + ".png");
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

  AppCore& core_;
  WebKitWebContext* context_ = nullptr;
  std::string origin_prefix_;
  std::vector<std::unique_ptr<SchemeEntry>> schemes_;
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::map<std::string, std::unique_ptr<Tray>> trays_;
};

// ---- backend

Status GtkBackend::init() {
  // The host contract is X11 only: input shapes, keep-above and the RGBA visual are what the
  // views rely on, and Wayland has no equivalent of some of them.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return Status::failure("cannot open the display");

  // Nothing of the pages may end up on disk: no caches, no storage between runs.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  auto* security = webkit_web_context_get_security_manager(context_);

  const auto& app_scheme = core_.context().app_scheme;
  origin_prefix_ = app_scheme + "://localhost/";
  std::vector<std::string> names{app_scheme};
  for (const auto& [name, handler] : core_.config().schemes) names.push_back(name);
  for (const auto& name : names) {
    auto entry = std::make_unique<SchemeEntry>(SchemeEntry{this, name});
    webkit_web_context_register_uri_scheme(context_, name.c_str(), &GtkBackend::on_scheme,
                                           entry.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    schemes_.push_back(std::move(entry));
  }
  return Status::success();
}

namespace {
struct Posted {
  std::function<void()> task;
};
gboolean run_posted(gpointer p) {
  static_cast<Posted*>(p)->task();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer p) {
  delete static_cast<Posted*>(p);
}
}  // namespace

bool GtkBackend::post(std::function<void()> task) {
  auto* p = new Posted{std::move(task)};
  // The destroy notify frees the closure whether or not it ran, on the UI thread.
  if (g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, p, free_posted) == 0) {
    delete p;
    return false;
  }
  return true;
}

bool GtkBackend::own_origin(const char* uri) const {
  if (!uri) return false;
  std::string_view u(uri);
  return u.rfind(origin_prefix_, 0) == 0;
}

std::string GtkBackend::label_of(WebKitWebView* view) const {
  for (const auto& [label, w] : windows_) {
    if (w->view() == view) return label;
  }
  return {};
}

void GtkBackend::forget(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto doomed = std::move(it->second);
  windows_.erase(it);
  core_.window_closed(label);
}

void GtkBackend::on_scheme(WebKitURISchemeRequest* request, gpointer p) {
  auto* entry = static_cast<SchemeEntry*>(p);
  if (entry->name == entry->backend->core_.context().app_scheme) {
    entry->backend->serve_asset(request);
  } else {
    entry->backend->serve_custom(entry->name, request);
  }
}

void GtkBackend::serve_asset(WebKitURISchemeRequest* request) {
  SchemeResponse r;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto& context = core_.context();
  std::optional<Bytes> body;
  if (own_origin(uri) && path) body = context.assets->get(path);
  if (!body) {
    r.status = 404;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    finish_request(request, std::move(r));
    return;
  }
  std::string type(mime_type_for(path));
  if (type.rfind("text/", 0) == 0 || type == "application/json") type += "; charset=utf-8";
  r.headers.emplace_back("Content-Type", type);
  r.headers.emplace_back(
      "Content-Security-Policy",
      compose_policy(context.security_policy, context.assets->script_hashes(path)));
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = std::move(*body);
  finish_request(request, std::move(r));
}

void GtkBackend::serve_custom(const std::string& scheme, WebKitURISchemeRequest* request) {
  const auto& handler = core_.config().schemes.at(scheme);
  SchemeRequest req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  req.scheme = scheme;
  if (const char* p = webkit_uri_scheme_request_get_path(request)) req.path = p;
  auto q = req.uri.find('?');
  if (q != std::string::npos) req.query = req.uri.substr(q + 1, req.uri.find('#', q) - q - 1);
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          static_cast<Headers*>(out)->emplace_back(name, value);
        },
        &req.headers);
  }
  if (WebKitWebView* v = webkit_uri_scheme_request_get_web_view(request))
    req.window_label = label_of(v);

  g_object_ref(request);
  std::shared_ptr<WebKitURISchemeRequest> held(request, GObjectUnref{});
  auto state = std::make_shared<ResponderState>(core_.weak_from_this(), [held](SchemeResponse r) {
    finish_request(held.get(), std::move(r));
  });
  SchemeResponder responder(std::move(state));
  // Nothing may unwind through WebKit's callback; a handler that throws answers 500.
  try {
    if (handler) handler(req, responder);
  } catch (...) {
    SchemeResponse failed;
    failed.status = 500;
    responder.respond(std::move(failed));
  }
}

Status GtkBackend::create_window(const WindowOptions& options) {
  if (windows_.count(options.label))
    return Status::failure("a window labelled `" + options.label + "` already exists");
  auto w = std::make_unique<WebWindow>(*this, core_, options);
  auto* raw = w.get();
  windows_.emplace(options.label, std::move(w));
  auto s = raw->build();
  if (!s) windows_.erase(options.label);
  return s;
}

Status GtkBackend::add_tray(TrayOptions options) {
  if (options.id.empty()) return Status::failure("a tray icon needs an id");
  if (trays_.count(options.id)) return Status::failure("tray `" + options.id + "` already exists");
  auto tray = std::make_unique<Tray>();
  tray->options = std::move(options);
  auto& o = tray->options;

  tray->menu = gtk_menu_new();
  g_object_ref_sink(tray->menu);
  for (const auto& item : o.menu) {
    GtkWidget* w = item.separator ? gtk_separator_menu_item_new()
                                  : gtk_menu_item_new_with_label(item.text.c_str());
    if (!w) return Status::failure("cannot build the tray menu");
    if (!item.separator) {
      gtk_widget_set_sensitive(w, item.enabled);
      struct Activation {
        GtkBackend* backend;
        std::string tray;
        std::string item;
      };
      auto* a = new Activation{this, o.id, item.id};
      g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
            auto* a = static_cast<Activation*>(p);
            a->backend->activate_tray_item(a->tray, a->item);
          }),
          a, [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), w);
  }
  gtk_widget_show_all(tray->menu);

  tray->indicator = app_indicator_new(o.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator) return Status::failure("cannot build the tray icon");
  if (o.icon) {
    const auto& icon = *o.icon;
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
      return Status::failure("the tray icon's pixels do not match its size");
    // The indicator protocol names icons by file: the pixels go to a PNG in a folder of this
    // user's alone in the runtime folder (never into the pages' origin, and never into a
    // shared folder, where another user's link could take the write).
    auto dir = tray_icon_folder(core_);
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                 int(icon.height), int(icon.width) * 4, nullptr, nullptr);
    gchar* png = nullptr;
    gsize png_size = 0;
    std::string name = "tray-" + o.id;
    if (dir && pixbuf &&
        gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr) &&
        write_private_file(*dir, name + ".png", std::string(png, png_size))) {
      app_indicator_set_icon_theme_path(tray->indicator, dir->path.c_str());
      app_indicator_set_icon_full(tray->indicator, name.c_str(), o.tooltip.c_str());
    }
    g_free(png);
    if (pixbuf) g_object_unref(pixbuf);
    if (dir) ::close(dir->fd);
  }
  app_indicator_set_title(tray->indicator, o.tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays_.emplace(o.id, std::move(tray));
  return Status::success();
}

bool GtkBackend::activate_tray_item(const std::string& id, const std::string& item) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return false;
  auto& o = it->second->options;
  bool found = false;
  for (const auto& m : o.menu) {
    if (!m.separator && m.enabled && m.id == item) found = true;
  }
  if (!found) return false;
  if (o.on_menu) {
    auto handler = o.on_menu;  // the handler may add or replace trays
    auto app = core_.app();
    handler(app, item);
  }
  return true;
}

void GtkBackend::evaluate(const std::string& label, const std::string& body,
                          std::function<void(Result<Json>)> done) {
  auto it = windows_.find(label);
  if (it == windows_.end()) {
    done(failure("no window labelled `" + label + "`"));
    return;
  }
  auto* cb = new std::function<void(Result<Json>)>(std::move(done));
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      it->second->view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::function<void(Result<Json>)>> cb(
            static_cast<std::function<void(Result<Json>)>*>(p));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            res, &error);
        if (!v) {
          std::string text = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          (*cb)(failure(text));
          return;
        }
        Json out;
        if (jsc_value_is_string(v)) {
          char* s = jsc_value_to_string(v);
          out = json::parse(s);
          g_free(s);
        }
        g_object_unref(v);
        (*cb)(std::move(out));
      },
      cb);
}

// ---- window

// A window that must never take the focus follows the X11 "no input" model: its WM_HINTS say
// it takes no input (accept-focus off) and its WM_PROTOCOLS leave out WM_TAKE_FOCUS, which GDK
// always offers and which would let a window manager hand it the focus all the same.
void drop_take_focus_protocol(GtkWidget* widget, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  GdkAtom protocols = gdk_atom_intern_static_string("WM_PROTOCOLS");
  GdkAtom atom = gdk_atom_intern_static_string("ATOM");
  GdkAtom take_focus = gdk_atom_intern_static_string("WM_TAKE_FOCUS");
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(window, protocols, atom, 0, 64, FALSE, &type, &format, &length, &data))
    return;
  std::vector<GdkAtom> kept;
  auto* atoms = reinterpret_cast<GdkAtom*>(data);
  for (std::size_t i = 0; i < std::size_t(length) / sizeof(GdkAtom); ++i)
    if (atoms[i] != take_focus) kept.push_back(atoms[i]);
  g_free(data);
  gdk_property_change(window, protocols, atom, 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(kept.data()), int(kept.size()));
}

WebWindow::WebWindow(GtkBackend& backend, AppCore& core, const WindowOptions& options)
    : backend_(backend),
      core_(core),
      options_(options),
      bridge_(core, options.label, [this](const std::string& text) { deliver(text); }) {}

WebWindow::~WebWindow() {
  if (content_) g_object_unref(content_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

Status WebWindow::build() {
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(page_facilities_script(token_, PageTransport::webkit).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, "host",
                                                                              nullptr))
    return Status::failure("cannot register the page's message handler");
  g_signal_connect(content_, "script-message-with-reply-received::host",
                   G_CALLBACK(&WebWindow::on_message), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  if (std::getenv("FW_WEBVIEW_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                       "user-content-manager", content_, "settings", settings,
                                       nullptr));
  g_object_unref(settings);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, options_.title.c_str());
  if (options_.transparent) {
    // An RGBA visual gives the toplevel an alpha channel; app-paintable keeps GTK from
    // painting its theme background under the page.
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(window_, visual);
    // Without a compositing manager X has nothing to blend the alpha channel with, and a
    // compositor started later does not change a window made before it.
    if (!gdk_screen_is_composited(screen))
      std::fprintf(stderr,
                   "%s: no compositing manager on this display: the transparent window `%s` "
                   "will show as a black box\n",
                   g_get_prgname(), options_.label.c_str());
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  int w = int(options_.inner_size.width + 0.5), h = int(options_.inner_size.height + 0.5);
  gtk_window_set_default_size(win, w, h);
  gtk_window_set_resizable(win, options_.resizable);
  // A window that cannot be resized takes its size from its content's request.
  if (!options_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  if (options_.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = int(options_.min_inner_size->width + 0.5);
    geometry.min_height = int(options_.min_inner_size->height + 0.5);
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(win, options_.decorations);
  gtk_window_set_keep_above(win, options_.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, options_.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, options_.skip_taskbar);
  gtk_window_set_focus_on_map(win, options_.focused);
  // Not focused when created means never focused: clicks and the window manager leave the
  // keyboard focus where the user has it.
  gtk_window_set_accept_focus(win, options_.focused);
  if (!options_.focused)
    g_signal_connect_after(window_, "realize", G_CALLBACK(drop_take_focus_protocol), nullptr);
  if (options_.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebWindow::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebWindow::on_load_failed), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  for (const char* signal : {"configure-event", "map-event", "unmap-event", "window-state-event"})
    g_signal_connect(window_, signal, G_CALLBACK(&WebWindow::on_state_event), this);

  std::string url = options_.url;
  while (!url.empty() && url.front() == '/') url.erase(0, 1);
  webkit_web_view_load_uri(view_, (core_.context().app_scheme + "://localhost/" + url).c_str());

  if (options_.visible) {
    gtk_widget_show_all(window_);
    if (options_.focused) gtk_widget_grab_focus(GTK_WIDGET(view_));
  } else {
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_realize(window_);
  }
  record_state();
  return Status::success();
}

void WebWindow::record_state() {
  WindowRecord r;
  r.visible = window_ && gtk_widget_get_mapped(window_);
  if (window_) {
    int scale = gtk_widget_get_scale_factor(window_);
    r.scale = double(scale);
    GdkWindow* gw = gtk_widget_get_window(window_);
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
    if (m) {
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      Monitor mon;
      if (const char* model = gdk_monitor_get_model(m)) mon.name = model;
      int ms = gdk_monitor_get_scale_factor(m);
      mon.x = g.x * ms;
      mon.y = g.y * ms;
      mon.width = g.width * ms;
      mon.height = g.height * ms;
      mon.scale_factor = ms;
      r.monitor = mon;
    }
  }
  core_.update_record(options_.label, r);
}

void WebWindow::deliver(const std::string& text) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "message", "s", text.c_str());
  GVariant* args = g_variant_dict_end(&dict);
  // The message is an argument of a fixed function body: nothing from outside becomes script.
  webkit_web_view_call_async_javascript_function(
      view_, "window.__host.__receive(message);", -1, args, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer) {
        GError* error = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), res, &error))
          g_object_unref(v);
        if (error) g_error_free(error);
      },
      nullptr);
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!self->backend_.own_origin(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<WebWindow*>(p)->bridge_.navigation_started();
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer p) {
  static_cast<WebWindow*>(p)->bridge_.navigation_failed();
  return FALSE;
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  PageMessage read;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    read = read_page_message(text);
    g_free(text);
  }
  const Json& message = read.value;
  auto token = message.is_object() ? message.find("token") : message.end();
  bool ours =
      message.is_object() && token != message.end() && token->is_string() && *token == self->token_;
  if (!ours) {
    // Not our facilities in the top frame (a sub-frame, or a hand-made message): the
    // refusal goes back to whoever posted it.
    std::string cmd;
    if (message.is_object() && message.contains("cmd") && message["cmd"].is_string())
      cmd = message["cmd"].get<std::string>();
    webkit_script_message_reply_return_error_message(reply, refused_error(cmd).c_str());
    return TRUE;
  }
  JSCValue* ack = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, ack);
  g_object_unref(ack);
  const char* uri = webkit_web_view_get_uri(self->view_);
  if (!self->backend_.own_origin(uri)) {
    self->bridge_.refuse(message);
    return TRUE;
  }
  self->bridge_.on_message(message, uri, read.too_deep);
  return TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<WebWindow*>(p);
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->backend_.forget(self->options_.label);
}

gboolean WebWindow::on_state_event(GtkWidget*, GdkEvent*, gpointer p) {
  static_cast<WebWindow*>(p)->record_state();
  return FALSE;
}

Status WebWindow::set_size(LogicalSize inner) {
  int w = int(inner.width + 0.5), h = int(inner.height + 0.5);
  if (w < 1 || h < 1) return Status::failure("a window cannot be smaller than 1 x 1");
  if (!options_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  gtk_window_resize(gtk_window(), w, h);
  return Status::success();
}

Status WebWindow::set_position(PhysicalPosition pos) {
  // GTK 3 moves windows in its own (scaled) units.
  int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  gtk_window_move(gtk_window(), pos.x / scale, pos.y / scale);
  return Status::success();
}

Status WebWindow::set_ignore_cursor_events(bool ignore) {
  // An empty input shape lets every pointer event through to the windows below; no shape
  // at all restores the normal input region.
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(window_, nullptr);
  }
  return Status::success();
}

Status WebWindow::unminimize() {
  gtk_window_deiconify(gtk_window());
  return Status::success();
}

Status WebWindow::show() {
  gtk_widget_show_all(window_);
  record_state();
  return Status::success();
}

Status WebWindow::set_focus() {
  gtk_window_present(gtk_window());
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return Status::success();
}

}  // namespace

std::unique_ptr<Backend> make_backend(AppCore& core) {
  return std::make_unique<GtkBackend>(core);
}

}  // namespace orvane::fw::detail
