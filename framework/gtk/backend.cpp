// GTK 3 + WebKitGTK 4.1 on X11.
#include "backend.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "backend_common.hpp"
#include "command_state.hpp"
#include "fw/policy.hpp"

namespace orvane::fw::detail {
namespace gtk {
namespace {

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

}  // namespace

Status GtkBackend::init() {
  // The host contract is X11 only: input shapes, keep-above and the RGBA visual are what the
  // views rely on, and Wayland has no equivalent of some of them.
  gdk_set_allowed_backends("x11");
  // WebKit paints with Skia on the GPU by default, and keeps what that painting made (textures,
  // glyph and path caches) for reuse; without a GPU all of it lives in system memory through a
  // software GL, grows with every layer the pages animate, and is never given back. Our pages are
  // small, so painting them on the CPU costs little; compositing stays as it is (the transparent
  // glorn window repaints through it). Set before the first web process starts, which inherits
  // it; a value the user set wins.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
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
  auto id = options.id;
  auto icon = TrayIcon::create(options, core_,
                               [this, id](std::string item) { activate_tray_item(id, item); });
  if (!icon) return Status::failure(icon.error());
  trays_.emplace(id, TrayEntry{std::move(options), std::move(icon).value()});
  return Status::success();
}

bool GtkBackend::activate_tray_item(const std::string& id, const std::string& item) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return false;
  auto& o = it->second.options;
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
  it->second->evaluate(body, std::move(done));
}

}  // namespace gtk

std::unique_ptr<Backend> make_backend(AppCore& core) {
  return std::make_unique<gtk::GtkBackend>(core);
}

std::optional<std::filesystem::path> user_data_dir(const std::string& identifier) {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::filesystem::path(config) / identifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / identifier;
  return std::nullopt;
}

}  // namespace orvane::fw::detail
