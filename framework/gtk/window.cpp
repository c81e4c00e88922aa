/*
 * Runs one app window: a GTK toplevel holding a WebKit view that loads pages from the app scheme
 * on localhost and talks to the core through `bridge_`. `build()` must run first: it injects the
 * page facilities script carrying `token_`, registers the "host" message handler, makes the view
 * and window from the options, connects every signal and loads the URL. Messages from the page
 * arrive in `on_message`, which checks the token and the current page's origin before passing them
 * to `bridge_`. Replies go back through `deliver`. Window events keep the core's record current
 * through `record_state`, and `alive_` lets tasks posted to the loop notice that the window is
 * gone.
 */
#include "window.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "backend.hpp"
#include "orvane/json/text.hpp"

namespace orvane::fw::detail::gtk {
namespace {

// A window that must never take the focus follows the X11 "no input" model: its WM_HINTS say
// it takes no input (accept-focus off) and its WM_PROTOCOLS leave out WM_TAKE_FOCUS, which GDK
// always offers and which would let a window manager hand it the focus all the same.
void drop_take_focus_protocol(GtkWidget* widget, gpointer) {
  // The handler runs after "realize", when the window normally exists. Without one there are no
  // protocols to edit.
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  GdkAtom protocols = gdk_atom_intern_static_string("WM_PROTOCOLS");
  GdkAtom atom = gdk_atom_intern_static_string("ATOM");
  GdkAtom take_focus = gdk_atom_intern_static_string("WM_TAKE_FOCUS");
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  // If the property cannot be read, WM_PROTOCOLS stays as GDK set it and the window may still be
  // offered the focus.
  if (!gdk_property_get(window, protocols, atom, 0, 64, FALSE, &type, &format, &length, &data))
    return;
  std::vector<GdkAtom> kept;
  auto* atoms = reinterpret_cast<GdkAtom*>(data);
  // `length` is in bytes and GDK hands the atoms back as GdkAtom values. For example, 24 bytes of
  // 8-byte atoms is 3 entries, and only WM_TAKE_FOCUS is dropped from them.
  for (std::size_t i = 0; i < std::size_t(length) / sizeof(GdkAtom); ++i)
    if (atoms[i] != take_focus) kept.push_back(atoms[i]);
  g_free(data);
  // The list is written back whole in place of the old one, with the same atoms in the same order
  // minus WM_TAKE_FOCUS.
  gdk_property_change(window, protocols, atom, 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(kept.data()), int(kept.size()));
}

}  // namespace

// The bridge sends its outgoing text to the page through `deliver`. `alive_` holds this object's
// address, so tasks posted to the loop can hold it weakly.
WebWindow::WebWindow(GtkBackend& backend, AppCore& core, const WindowOptions& options)
    : backend_(backend),
      core_(core),
      options_(options),
      bridge_(core, options.label, [this](const std::string& text) { deliver(text); }),
      alive_(std::make_shared<WebWindow*>(this)) {}

// `alive_` is dropped first, so a posted reload task that runs later finds nothing. The handlers
// are disconnected before the widget is destroyed, so `on_destroy` and the state handlers never
// run on an object that is being torn down.
WebWindow::~WebWindow() {
  alive_.reset();
  if (content_) g_object_unref(content_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

Status WebWindow::build() {
  content_ = webkit_user_content_manager_new();
  // The script goes into the top frame only, at document start, and it carries `token_`. Frames
  // without it cannot produce messages that `on_message` accepts.
  WebKitUserScript* script =
      webkit_user_script_new(page_facilities_script(token_, PageTransport::webkit).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Registering with a reply means every post from the page waits for an answer, and `on_message`
  // gives one on each path: an error or a null acknowledgement.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, "host",
                                                                              nullptr))
    return Status::failure("cannot register the page's message handler");
  g_signal_connect(content_, "script-message-with-reply-received::host",
                   G_CALLBACK(&WebWindow::on_message), this);

  WebKitSettings* settings = webkit_settings_new();
  // Pages cannot open windows on their own, the inspector is off, swipe navigation is off, and
  // media may play without a user gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // When the FW_WEBVIEW_CONSOLE variable is set at all, whatever its value, the page's console
  // output goes to stdout.
  if (std::getenv("FW_WEBVIEW_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                       "user-content-manager", content_, "settings", settings,
                                       nullptr));
  // The view keeps its own reference to the settings, so this one is released.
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
  // Logical sizes are rounded to the nearest pixel: 799.5 becomes 800 and 799.4 becomes 799.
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
  // The pager hint follows the same option as the taskbar hint.
  gtk_window_set_skip_pager_hint(win, options_.skip_taskbar);
  gtk_window_set_focus_on_map(win, options_.focused);
  // Not focused when created means never focused: clicks and the window manager leave the
  // keyboard focus where the user has it.
  gtk_window_set_accept_focus(win, options_.focused);
  if (!options_.focused)
    g_signal_connect_after(window_, "realize", G_CALLBACK(drop_take_focus_protocol), nullptr);
  if (options_.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // Together with `on_create`, which returns no view, these handlers keep the page from leaving
  // its origin or making new windows.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebWindow::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebWindow::on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&WebWindow::on_web_process_terminated), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  // Moves, resizes, mapping and state changes all refresh the recorded visibility, scale and
  // monitor.
  for (const char* signal : {"configure-event", "map-event", "unmap-event", "window-state-event"})
    g_signal_connect(window_, signal, G_CALLBACK(&WebWindow::on_state_event), this);

  // Leading slashes are stripped so the path follows "localhost/" once: "//index.html" becomes
  // "<scheme>://localhost/index.html".
  std::string url = options_.url;
  while (!url.empty() && url.front() == '/') url.erase(0, 1);
  webkit_web_view_load_uri(view_, (core_.context().app_scheme + "://localhost/" + url).c_str());

  if (options_.visible) {
    gtk_widget_show_all(window_);
    if (options_.focused) gtk_widget_grab_focus(GTK_WIDGET(view_));
  } else {
    // A hidden window is still realized, so it has a GdkWindow for `record_state` to find a
    // monitor through, and an unfocusable window has its protocols trimmed before it is ever
    // shown.
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_realize(window_);
  }
  record_state();
  return Status::success();
}

// `visible` means mapped. The monitor's geometry is multiplied by the monitor's scale: 1920 x 1080
// at scale 2 is recorded as 3840 x 2160, and x and y are scaled the same way.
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

// The text travels as the GVariant argument `message` of the call, not as part of the script's
// source.
void WebWindow::deliver(const std::string& text) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "message", "s", text.c_str());
  GVariant* args = g_variant_dict_end(&dict);
  // The message is an argument of a fixed function body: nothing from outside becomes script.
  webkit_web_view_call_async_javascript_function(
      view_, "window.__host.__receive(message);", -1, args, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer) {
        // The result is not used. The value and any error are only freed, so a failed delivery
        // goes unreported.
        GError* error = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), res, &error))
          g_object_unref(v);
        if (error) g_error_free(error);
      },
      nullptr);
}

// The body runs inside an async arrow function whose result is awaited and passed to
// JSON.stringify, so the body must `return` its value. The string that comes back is parsed into
// Json.
void WebWindow::evaluate(const std::string& body, std::function<void(Result<Json>)> done) {
  auto* cb = new std::function<void(Result<Json>)>(std::move(done));
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer p) {
        // The callback takes ownership of the heap copy of `done` and frees it after calling it,
        // once per evaluation.
        std::unique_ptr<std::function<void(Result<Json>)>> cb(
            static_cast<std::function<void(Result<Json>)>*>(p));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            res, &error);
        if (!v) {
          // A failure carries WebKit's message, or a fixed text when there is no GError.
          std::string text = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          (*cb)(failure(text));
          return;
        }
        Json out;
        // A result that stringifies to no string, such as undefined, leaves `out` as a default
        // Json.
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

// Navigation to any URI outside the backend's own origin is ignored, and so is every new-window
// request. Returning TRUE marks the decision as made. Any other decision is left to WebKit.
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

// Returning no view means WebKit opens nothing for the page's request.
GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// Only the start of a load is passed on. The bridge learns of every new navigation from it.
void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<WebWindow*>(p)->bridge_.navigation_started();
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer p) {
  static_cast<WebWindow*>(p)->bridge_.navigation_failed();
  // FALSE leaves WebKit's own handling of the failure in place.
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
  // A message counts as ours only when it is an object whose "token" is a string equal to
  // `token_`.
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
  // The post is acknowledged at once with null. Any answer to the command reaches the page later
  // through the bridge and `deliver`.
  JSCValue* ack = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, ack);
  g_object_unref(ack);
  // The origin checked is that of the view's current page when the message arrives. A message from
  // a page outside it is refused through the bridge.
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
  // GTK is destroying the widgets, so the pointers are cleared, and the backend drops this
  // window's label.
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->backend_.forget(self->options_.label);
}

gboolean WebWindow::on_state_event(GtkWidget*, GdkEvent*, gpointer p) {
  static_cast<WebWindow*>(p)->record_state();
  // FALSE lets the event go on to GTK's default handling.
  return FALSE;
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer p) {
  // Handled from the loop, not inside the view's own signal: the window may close.
  std::weak_ptr<WebWindow*> alive = static_cast<WebWindow*>(p)->alive_;
  static_cast<WebWindow*>(p)->backend_.post([alive, reason] {
    if (auto self = alive.lock()) (*self)->web_process_ended(reason);
  });
}

void WebWindow::web_process_ended(WebKitWebProcessTerminationReason reason) {
  // Every reason alike (a crash, the memory limit, or ended by the API, which only a test does):
  // the page is gone, and it comes back by reloading, then subscribes again.
  if (view_ &&
      reload_budget_.take(std::chrono::steady_clock::now(), kPageReloads, kPageReloadWindow)) {
    webkit_web_view_reload(view_);
    return;
  }
  // Past the limit the window goes, as a window the user closed: a dead web view left open is a
  // blank window, and the next request for it makes a fresh one.
  report_lost_window(core_, options_,
                     reload_budget_.past_limit_text(kPageReloadWindow) + " (reason " +
                         std::to_string(int(reason)) + ")");
  // Closing takes the same path as a window the user closed, so "destroy" reaches `on_destroy`.
  if (window_) gtk_window_close(gtk_window());
}

Status WebWindow::set_size(LogicalSize inner) {
  int w = int(inner.width + 0.5), h = int(inner.height + 0.5);
  // Sizes that round below one pixel are refused: a width of 0.4 rounds to 0 and fails.
  if (w < 1 || h < 1) return Status::failure("a window cannot be smaller than 1 x 1");
  // A fixed-size window takes its size from the view's request, so the request is moved along with
  // it.
  if (!options_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  gtk_window_resize(gtk_window(), w, h);
  return Status::success();
}

Status WebWindow::set_position(PhysicalPosition pos) {
  // GTK 3 moves windows in its own (scaled) units.
  int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  // Integer division: x = 1001 at scale 2 moves the window to 500. The max keeps a scale of 0 from
  // dividing by zero.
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
  // `show_all` maps the view as well, and the new state is recorded at once.
  gtk_widget_show_all(window_);
  record_state();
  return Status::success();
}

Status WebWindow::set_focus() {
  // The window is presented, and the view then takes the keyboard focus within it.
  gtk_window_present(gtk_window());
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return Status::success();
}

}  // namespace orvane::fw::detail::gtk
