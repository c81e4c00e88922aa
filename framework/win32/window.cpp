/*
 * Runs one framework window: a host window from HostWindow plus the WebView2 web view inside it,
 * made in two asynchronous steps (environment, then controller) that end in configure, which sets
 * up settings, event handlers, resource filters and the page script, and navigates only after that
 * script is registered. Runtime callbacks capture a weak copy of alive_, so any that arrive after
 * on_destroyed or the destructor find it expired and do nothing. A failed creation or reload goes
 * through web_view_failed, which retries once with a new environment and otherwise reports the
 * window lost and closes it. Every filtered resource request goes through on_resource to
 * serve_asset or serve_custom, and both end in answer. Page messages carrying this window's token
 * either complete a pending evaluate call in evals_ or go to the PageBridge.
 */
#include "window.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shlwapi.h>

#include <cctype>
#include <cstdio>
#include <optional>

#include "backend.hpp"
#include "command_state.hpp"
#include "fw/policy.hpp"
#include "orvane/json/text.hpp"
#include "seams.hpp"
#include "util.hpp"

namespace orvane::fw::detail::win32 {

using namespace wv2;

// Splits "http://host/path?query#fragment"; the path stays percent-encoded.
struct UriParts {
  std::string scheme;
  std::string host;
  std::string path = "/";
  // Text between '?' and '#' (or the end), without either sign; empty when there is no '?' before
  // any '#'.
  std::string query;
};

namespace {

UriParts split_uri(const std::string& uri) {
  UriParts u;
  auto colon = uri.find("://");
  // Without "://", scheme and host stay empty, and on_resource then answers 404 through
  // serve_asset.
  if (colon == std::string::npos) return u;
  u.scheme = uri.substr(0, colon);
  auto rest = colon + 3;
  auto end_host = uri.find_first_of("/?#", rest);
  u.host = uri.substr(rest, end_host == std::string::npos ? std::string::npos : end_host - rest);
  // Scheme and host are lowercased so on_resource's comparisons with "http" and the app's
  // ".localhost" host ignore case; the cast to unsigned char keeps std::tolower defined for bytes
  // above 0x7F.
  for (auto& c : u.host) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : u.scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (end_host == std::string::npos) return u;
  auto end_path = uri.find_first_of("?#", end_host);
  // A '?' or '#' directly after the host leaves the default path.
  if (uri[end_host] == '/')
    u.path = uri.substr(end_host,
                        end_path == std::string::npos ? std::string::npos : end_path - end_host);
  // A '#' found first means a fragment only, so the query stays empty.
  if (end_path != std::string::npos && uri[end_path] == '?') {
    auto hash = uri.find('#', end_path);
    u.query = uri.substr(end_path + 1,
                         hash == std::string::npos ? std::string::npos : hash - end_path - 1);
  }
  return u;
}

// MB_ERR_INVALID_CHARS makes the call return 0 on any bad sequence instead of substituting U+FFFD
// as widen does. The empty string is handled first because a zero-length conversion also returns
// 0.
bool valid_utf8(const std::string& s) {
  return s.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()),
                                          nullptr, 0) > 0;
}

// Codes not listed get an empty phrase; the numeric status is still sent.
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

// Builds and hands over one response. Every filtered request ends here, so that none falls
// through to the network.
void answer(ICoreWebView2Environment* env, ICoreWebView2WebResourceRequestedEventArgs* args,
            SchemeResponse r) {
  // Any status outside 100..599 becomes 500, so 0 or 700 is sent as 500.
  int status = r.status >= 100 && r.status <= 599 ? r.status : 500;
  // An empty body passes nullptr with size 0, which gives an empty stream; adopt takes over the
  // reference the call returns.
  ComPtr<IStream> body = ComPtr<IStream>::adopt(
      SHCreateMemStream(r.body.empty() ? nullptr : r.body.data(), UINT(r.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  // If the stream could not be made, no response is built here and the plain 500 below is sent
  // instead.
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
  // Headers are only added to the intended response; the fallback 500 goes out without them.
  ComPtr<ICoreWebView2HttpResponseHeaders> headers;
  if (SUCCEEDED(response->get_Headers(headers.put())) && headers) {
    // Headers that are not valid header text are left out rather than trusted: a line break
    // in a value would otherwise start a header of its own.
    for (const auto& [name, value] : r.headers) {
      // A value must also be valid UTF-8: widen would otherwise replace bad bytes with U+FFFD
      // without any sign.
      if (!header_text_ok(name, true) || !header_text_ok(value, false) || !valid_utf8(value))
        continue;
      headers->AppendHeader(widen(name).c_str(), widen(value).c_str());
    }
  }
  // Handed over only after the headers are appended, so the runtime gets the complete response.
  args->put_Response(response.get());
}

}  // namespace

// bridge_ sends outgoing text through deliver; alive_ is the shared pointer whose weak copies the
// runtime callbacks hold.
WebWindow::WebWindow(Win32Backend& backend, AppCore& core, const WindowOptions& options)
    : backend_(backend),
      core_(core),
      options_(options),
      bridge_(core, options.label, [this](const std::string& text) { deliver(text); }),
      alive_(std::make_shared<WebWindow*>(this)) {}

WebWindow::~WebWindow() {
  // Expired first, so a callback running during teardown cannot reach a half-destroyed window; the
  // web view is then closed before its host window goes.
  alive_.reset();
  release_web_view();
  host_.reset();
}

// The event lambdas capture this and are owned by host_, which the window owns. Each checks
// controller_ because host events can arrive before the web view exists; configure later applies
// the bounds and visibility they would have set. Success here means only the host window exists:
// the web view arrives asynchronously, and its failures surface through report_lost_window.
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
  // Recorded before the web view starts, so the window has a record even if the web view never
  // comes.
  record_state();
  start_web_view();
  return Status::success();
}

void WebWindow::record_state() {
  // Nothing is recorded without a host or while the backend shuts down.
  if (!host_ || backend_.shutting_down()) return;
  core_.update_record(options_.label, host_->record());
}

// Two asynchronous steps, each guarded by alive: the backend's environment, then a controller from
// it. Both failure paths pass through web_view_failed, which may call this again.
void WebWindow::start_web_view() {
  std::weak_ptr<WebWindow*> alive = alive_;
  backend_.with_environment(
      options_.additional_browser_args, [alive](HRESULT hr, ComPtr<ICoreWebView2Environment> env) {
        auto self = alive.lock();
        if (!self) return;
        WebWindow* w = *self;
        // A missing environment counts as a failure even with a success code.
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
                // The environment is dropped so that the next attempt asks the backend for a new
                // one.
                w->backend_.drop_environment(env.get());
                w->web_view_failed("cannot create the web view", FAILED(hr) ? hr : E_FAIL);
                return S_OK;
              }
              // env_ is set only once a controller exists, so uses() matches only environments
              // that have a live web view in this window.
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

// creation_attempts_ is not reset on success, only by restart_web_view, so a window gets one retry
// between restarts. Example: a first failure with E_FAIL raises the count to 1 and starts again; a
// second failure reports the window lost. ERROR_INVALID_STATE is reported at once, without a
// retry.
void WebWindow::web_view_failed(const std::string& what, HRESULT hr) {
  release_web_view();
  // The runtime's own advice: one more try with a new environment, unless the environment
  // was refused for the options it was asked with.
  if (creation_attempts_ == 0 && hr != HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
    ++creation_attempts_;
    start_web_view();
    return;
  }
  report_lost_window(core_, options_, error_text(what, hr));
  // Closing the host leads to on_destroyed through the host's destroyed event.
  close();
}

void WebWindow::restart_web_view() {
  release_web_view();
  // Until the new document says it is ready, nothing is delivered to a web view that is gone.
  bridge_.navigation_started();
  // A restarted web view gets its retry and its reload budget afresh.
  creation_attempts_ = 0;
  reload_budget_.clear();
  start_web_view();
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
  // Each renderer failure takes from the budget with the limits from recovery(); without a view
  // there is nothing to reload and the window is closed.
  if (view_ && reload_budget_.take(limits.now(), limits.reloads, limits.reload_window)) {
    HRESULT hr = view_->Reload();
    if (SUCCEEDED(hr)) return;
    // A failed reload is treated like a failed creation, so it may rebuild the web view once.
    web_view_failed("cannot reload the page", hr);
    return;
  }
  // Past the limit the window goes, as after a failed creation: a dead web view left open is
  // a blank window, and the next request for it makes a fresh one.
  release_web_view();
  // The report names the limit passed and the numeric failure kind.
  report_lost_window(core_, options_,
                     reload_budget_.past_limit_text(limits.reload_window) + " (kind " +
                         std::to_string(int(kind)) + ")");
  close();
}

void WebWindow::controller_created(ComPtr<ICoreWebView2Controller> controller) {
  // Kept before configure runs, since configure reads controller_; on failure the web view is
  // released and the window closed.
  controller_ = std::move(controller);
  auto s = configure();
  if (!s) {
    release_web_view();
    report_lost_window(core_, options_, s.error());
    close();
  }
}

// Each step that fails returns its Status, and controller_created then closes the window. Order
// matters: handlers and filters are registered before the script, and navigation starts only from
// the script's completion handler, so no document loads before everything is in place.
Status WebWindow::configure() {
  auto check = [](HRESULT hr, const char* what) {
    return SUCCEEDED(hr) ? Status::success() : Status::failure(error_text(what, hr));
  };
  if (auto s = check(controller_->get_CoreWebView2(view_.put()), "cannot reach the web view"); !s)
    return s;
  if (!view_) return Status::failure("the runtime gave no web view");
  if (options_.transparent) {
    // A transparent window needs ICoreWebView2Controller2; without it the window fails rather than
    // appearing opaque.
    auto c2 = controller_.as<ICoreWebView2Controller2>();
    if (!c2) return Status::failure("this WebView2 runtime cannot make a transparent web view");
    // COREWEBVIEW2_COLOR is alpha, red, green, blue, so all zero is a fully transparent
    // background.
    if (auto s = check(c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0}),
                       "cannot make the web view transparent");
        !s)
      return s;
  }
  // Empty on runtimes without ICoreWebView2_19; the memory level code checks it before use.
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
  // Every registration writes into this one token and none is kept, so no handler is removed by
  // token.
  EventRegistrationToken token{};
  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      [alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        auto self = alive.lock();
        if (!self || !args) return S_OK;
        CoTaskString uri;
        args->get_Uri(uri.put());
        // Navigation to any other origin is cancelled; one of our own tells the bridge a new
        // document is coming.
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
        // Only failures are reported; a successful navigation leaves readiness to the new
        // document.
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
  // The runtime raises WebResourceRequested only for URIs matching an added filter, so these
  // decide which requests reach on_resource.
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
        // Taken as a browser exit when args is missing or gives no kind.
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

  // Applies a level that set_memory_level stored before this web view existed.
  if (memory_level_set_ && view19_) {
    view19_->put_MemoryUsageTargetLevel(memory_level_ == MemoryLevel::low
                                            ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW
                                            : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
  }
  controller_->put_Bounds(host_->client_rect());
  // A minimized window starts with an invisible web view, matching the minimized_changed event.
  controller_->put_IsVisible(IsIconic(hwnd()) ? FALSE : TRUE);

  // The facilities must be in place before the first document: navigate only once the
  // runtime says the script is registered.
  auto script = widen(page_facilities_script(token_, PageTransport::webview2));
  auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [alive](HRESULT hr, LPCWSTR) -> HRESULT {
        auto self = alive.lock();
        if (!self) return S_OK;
        WebWindow* w = *self;
        // The web view may have been released between registration and this completion.
        if (!w->view_) return S_OK;
        if (FAILED(hr)) {
          w->web_view_failed("cannot install the page's facilities", hr);
          return S_OK;
        }
        // A failed navigation is only logged; the window stays open.
        HRESULT nav = w->view_->Navigate(widen(w->backend_.page_url(w->options_.url)).c_str());
        if (FAILED(nav)) {
          std::fprintf(stderr, "window `%s`: %s\n", w->options_.label.c_str(),
                       error_text("cannot open the page", nav).c_str());
          std::fflush(stderr);
        }
        return S_OK;
      });
  // configure's result covers only the registration call; later failures arrive through the
  // handler above.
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
  // token_ is made per window, so a message needs this window's script to count as ours.
  bool ours = token != message.end() && token->is_string() && *token == token_;
  std::string url = narrow(source.get());
  auto t = message.find("t");
  // An eval result needs the token, a depth within limits, and t == "eval"; the callback is moved
  // out and erased before it runs, so the same id completes once and a callback that calls
  // evaluate finds the map consistent.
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
      // The value arrives as JSON.stringify text from the page and is parsed again here; a missing
      // value gives an empty Json.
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
    // Anything not from our facilities in our origin goes to the bridge as refused.
    bridge_.refuse(message);
    return;
  }
  bridge_.on_message(message, url, read.too_deep);
}

// Routing: the host "<app_scheme>.localhost" over http serves bundled assets, a host the backend
// maps to a scheme goes to that scheme's handler, and anything else still gets a 404 through
// serve_asset. A request or URI that cannot be read gives empty parts and so the 404.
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

// An empty host skips the lookup, which is how on_resource's UriParts{} becomes a 404. The path is
// looked up still percent-encoded, as split_uri leaves it.
void WebWindow::serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args, const UriParts& uri) {
  const auto& env = env_;
  const auto& context = core_.context();
  SchemeResponse r;
  std::optional<Bytes> body;
  if (!uri.host.empty()) body = context.assets->get(uri.path);
  if (!body) {
    // 404 with a text/plain type and an empty body.
    r.status = 404;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    answer(env.get(), args, std::move(r));
    return;
  }
  std::string type(mime_type_for(uri.path));
  // "text/html" becomes "text/html; charset=utf-8"; "image/png" stays as it is.
  if (type.rfind("text/", 0) == 0 || type == "application/json") type += "; charset=utf-8";
  r.headers.emplace_back("Content-Type", type);
  r.headers.emplace_back(
      "Content-Security-Policy",
      compose_policy(context.security_policy, context.assets->script_hashes(uri.path)));
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = std::move(*body);
  answer(env.get(), args, std::move(r));
}

// Copies what the handler needs into a SchemeRequest, then gives the handler a responder that may
// answer later and from another thread.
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
    // Copies at most 1000 headers, and stops early on any iterator failure.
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
  // The deferral keeps the request open after this callback returns, until Complete below.
  args->GetDeferral(pending->deferral.put());
  pending->env = env_;
  auto state =
      std::make_shared<ResponderState>(core_.weak_from_this(), [pending](SchemeResponse r) {
        // The response is put first, then the deferral completes, then every COM reference is
        // released.
        answer(pending->env.get(), pending->args.get(), std::move(r));
        if (pending->deferral) pending->deferral->Complete();
        pending->deferral.reset();
        pending->args.reset();
        pending->env.reset();
      });
  SchemeResponder responder(std::move(state));
  // The handler is looked up by scheme name in the app's config.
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

// The script is run with ExecuteScript, but its result comes back as a page message that
// on_message matches by id; ExecuteScript's completion is used only to report failures. Each done
// runs once: from on_message, from a failure here, or from on_destroyed.
void WebWindow::evaluate(const std::string& body, std::function<void(Result<Json>)> done) {
  if (!view_) {
    done(failure("the web view of `" + options_.label + "` is not ready"));
    return;
  }
  // Ids start at 1 and only grow, so each pending call in evals_ has its own.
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
        // On success the result is still to come by message, so nothing is done here.
        if (!self || SUCCEEDED(hr)) return S_OK;
        auto it = (*self)->evals_.find(id);
        if (it == (*self)->evals_.end()) return S_OK;
        auto cb = std::move(it->second);
        (*self)->evals_.erase(it);
        cb(failure(error_text("the script did not run", hr)));
        return S_OK;
      });
  HRESULT hr = view_->ExecuteScript(widen(script).c_str(), handler.get());
  // A call refused at once is completed here, unless its entry is already gone.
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
  // The web view gets focus only after the host window has it.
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
  // The environment and view references are dropped, then the controller is closed explicitly
  // before its reference goes.
  env_.reset();
  view19_.reset();
  view_.reset();
  if (controller_) controller_->Close();
  controller_.reset();
}

void WebWindow::on_destroyed() {
  // Expired first so no runtime callback reaches the window during the rest of teardown.
  alive_.reset();
  release_web_view();
  // Moved out before the callbacks run; clear leaves evals_ certainly empty, and with view_
  // released any evaluate they start fails at once.
  auto evals = std::move(evals_);
  evals_.clear();
  for (auto& [id, done] : evals) done(failure("the window was closed"));
  // Comes last, after every use of the window's members.
  backend_.forget(options_.label);
}

}  // namespace orvane::fw::detail::win32
