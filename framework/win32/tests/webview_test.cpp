// The Win32 backend's web views against the fake WebView2 runtime, in one process under Wine:
// a real fw::App with a small asset table, the backend's own discovery and loader, and the
// fake (fake_webview2/) playing the runtime and the pages. The fake cannot run script, so the
// tests play the page's side of the contract through it: the "ready" message with the token
// the backend injected, calls, and requests for the page's files.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core.hpp"
#include "fake_control.hpp"
#include "fw/fw.hpp"
#include "fw/testing.hpp"
#include "loader.hpp"
#include "seams.hpp"
#include "stop_dialog.hpp"

namespace fw = orvane::fw;
namespace win32 = orvane::fw::detail::win32;
using fw::Json;
using namespace std::chrono_literals;

namespace {

// The application's security policy, handed to the backend through the context; the page test
// expects the page's Content-Security-Policy header to be fw::compose_policy of this text and
// kHash, and img-src admits the artwork host.
const char kPolicy[] =
    "default-src 'self'; script-src 'self'; img-src 'self' http://artwork.localhost";
// The only script hash the asset table reports, and only for /page.html; it is composed into the
// page's policy header.
const char kHash[] = "'sha256-pvZhBAS/hE5hxfNHNa5lAqUwJaNXFXZsamSLAniILH8='";
// Origin prefix that the simulated page messages give as their source; the sender check compares a
// message's source against this origin.
const char kOrigin[] = "http://orvane.localhost/";
// Registry key that set_registration writes, clear_registrations deletes and the backend's
// discovery reads, in both the machine and the user hive.
const wchar_t kStable[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// In-memory asset table with the three files of one page. Lookups need the exact key, so
// "/Page.css" misses; the test still expects "/page.css?v=2" to be served, so the query is dropped
// before get is called.
class TableAssets final : public fw::Assets {
 public:
  // The page links the stylesheet and a module script, so loading it makes the page ask for both
  // files through the backend's request filter.
  TableAssets() {
    files_["/page.html"] =
        "<!doctype html><link rel=stylesheet href=/page.css><script "
        "type=module src=/page.js></script><p>page</p>";
    files_["/page.css"] = "p{color:#e0c020}";
    files_["/page.js"] = "window.moduleRan = true;";
  }
  // A missing key gives nullopt, which the resource tests expect the backend to turn into a 404
  // plain-text answer.
  std::optional<fw::Bytes> get(std::string_view path) const override {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return fw::Bytes(it->second.begin(), it->second.end());
  }
  // Only /page.html has a hash; any other page gets an empty list, so its policy gets no hash.
  std::vector<std::string> script_hashes(std::string_view page) const override {
    if (page == "/page.html") return {kHash};
    return {};
  }
  // Public so that a test can compare a served body with a fresh table's text.
  std::map<std::string, std::string> files_;
};

// Set in main before RUN_ALL_TESTS and never reset; every helper dereferences it.
fw::App* g_app = nullptr;
std::wstring g_runtime;  // the fake's versioned folder, where the loader expects a runtime
// Per-process folder under the temp directory for copies of the fake runtime; main removes it
// after the tests.
std::filesystem::path g_scratch;
// Contains the process id, so that the user data folder, the scratch folder and the pipe name
// differ between runs.
std::string g_identifier;
// Guards g_calls between the command handler and the tests that clear and read it.
std::mutex g_mu;
std::multiset<std::string> g_calls;  // commands that reached the handler, by "label:cmd"

// ---- small helpers

std::wstring widen(const std::string& s) {
  // Converts through std::filesystem::path, which widens with the native narrow encoding.
  return std::filesystem::path(s).wstring();
}

// The fake runtime lives beside the test executable, so its folder is found from this module's own
// path.
std::wstring exe_folder() {
  // The buffer holds twice MAX_PATH characters; a longer path is cut short by GetModuleFileNameW.
  wchar_t path[MAX_PATH * 2] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  return std::filesystem::path(path).parent_path().wstring();
}

// Registers folder as the runtime's location by writing it as the REG_SZ value EBWebView under
// kStable, in the 32-bit view of the registry.
void set_registration(HKEY root, const std::wstring& folder) {
  HKEY key = nullptr;
  // An ASSERT inside a void helper returns from this helper when the key cannot be created, and
  // the value is then not written.
  ASSERT_EQ(RegCreateKeyExW(root, kStable, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminating null: a 10-character folder is written as (10 + 1) * 2
  // = 22 bytes.
  RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 DWORD((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Resets all three places that the discovery cases vary: the key in both hives and the folder
// variable.
void clear_registrations() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    RegDeleteKeyExW(root, kStable, KEY_WOW64_32KEY, 0);
  // A null value removes the variable from this process's environment.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
}

// A copy of the fake runtime under another version folder.
std::wstring runtime_copy(const std::string& version, bool with_dll = true) {
  // Mirrors the runtime's layout, <version>\EBWebView\x64, because discovery reads the version
  // from the folder's name.
  auto dir = g_scratch / version / "EBWebView" / "x64";
  std::filesystem::create_directories(dir);
  // Without the DLL the folder still exists, which is what the cases for an unusable folder need.
  // The copy overwrites, so asking twice for the same version is harmless.
  if (with_dll)
    CopyFileW((std::filesystem::path(g_runtime) / "EBWebView/x64/EmbeddedBrowserWebView.dll")
                  .wstring()
                  .c_str(),
              (dir / "EmbeddedBrowserWebView.dll").wstring().c_str(), FALSE);
  return (g_scratch / version).wstring();
}

// The fake answers from the message loop, so every wait here pumps the application's loop until
// done holds or the time runs out; a condition that is always false just pumps for the whole
// timeout.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  return fw::testing::run_until(*g_app, done, timeout);
}

// The fake's record for the web view whose parent window has this title; options gives each window
// its label as its title.
Json window_of(const std::string& label) {
  return fake_wv2::window(label);
}

// The window's page has been asked for and the fake has settled that request; `after` skips
// the web views of windows that had the label before.
bool page_loaded(const std::string& label, int after = 0) {
  // A reopened label gets a record with a new, higher id, so passing the id seen before opening
  // makes the old view's navigations count for nothing.
  auto w = window_of(label);
  if (!w.contains("navigations") || w["id"].get<int>() <= after) return false;
  // One successful navigation is enough; cancelled or failed ones are skipped.
  for (auto& n : w["navigations"])
    if (n["success"] == true) return true;
  return false;
}

// Every window starts at 400 by 300 and loads the given page from the application's own origin.
fw::WindowOptions options(const std::string& label, const std::string& url) {
  fw::WindowOptions o;
  o.label = label;
  o.title = label;  // the fake names each web view after its parent window's title
  o.url = url;
  o.inner_size = {400, 300};
  return o;
}

// Opens a window and waits until its first document came from the asset table.
void open(const fw::WindowOptions& o) {
  // A label that the fake has never seen gives 0, so any new record counts as loaded.
  int before = window_of(o.label).value("id", 0);
  auto w = g_app->create_window(o);
  ASSERT_TRUE(w) << w.status().error();
  // Waits for the new view's first successful navigation and prints the fake's record on timeout.
  ASSERT_TRUE(pump_until([&] { return page_loaded(o.label, before); }))
      << window_of(o.label).dump(1);
}

// Closes the window the way its close button would, synchronously through its native handle, then
// waits until both the application and the fake have let go of it.
void close(const std::string& label) {
  auto w = g_app->window(label);
  ASSERT_TRUE(w);
  auto handle = w->native_handle();
  ASSERT_TRUE(handle);
  SendMessageW(reinterpret_cast<HWND>(*handle), WM_CLOSE, 0, 0);
  ASSERT_TRUE(
      pump_until([&] { return !g_app->window(label) && window_of(label)["closed"] == true; }));
}

// Reads the per-window token out of the injected facilities script; the result is empty when no
// injected script holds the marker.
std::string token_of(const std::string& label) {
  auto scripts = window_of(label)["scripts"];
  for (auto& s : scripts) {
    std::string text = s;
    auto at = text.find("var token = \"");
    if (at == std::string::npos) continue;
    // 13 is the length of `var token = "`, so `at` lands on the first character of the token, and
    // the substring ends at the next quote.
    at += 13;
    return text.substr(at, text.find('"', at) - at);
  }
  return {};
}

// The page says it is ready, as the facilities script does once it listens.
void page_ready(const std::string& label) {
  // The fake raises the "ready" message carrying the token the backend injected; "raised" reports
  // that it did.
  auto r = fake_wv2::op("page_ready", {{"label", label}});
  ASSERT_EQ(r["raised"], true) << r.dump();
  // Pumps for 50 ms so that the backend has handled the ready before any call follows.
  pump_until([] { return false; }, 50ms);
}

// How many messages the backend has posted to this window's page so far.
size_t posted_count(const std::string& label) {
  return window_of(label)["posted_json"].size();
}

// Sends a call as the page would and waits for the answer the backend posts back.
std::optional<Json> call(const std::string& label, int id, const std::string& cmd, Json args,
                         const std::string& token, const std::string& source,
                         const std::string& frame = "top") {
  // The page's side of a call: the token travels inside the message, while the source origin and
  // the frame are given to the fake beside it.
  Json message{{"t", "call"}, {"id", id}, {"cmd", cmd}, {"args", args}, {"token", token}};
  fake_wv2::op(
      "web_message",
      {{"label", label}, {"source", source}, {"message", message.dump()}, {"frame", frame}});
  // Each poll scans every posted message and keeps the reply with this id; the tests give each
  // call in a window its own id so that an older reply is not taken for it.
  std::optional<Json> reply;
  pump_until(
      [&] {
        auto posted = window_of(label)["posted_json"];
        for (auto& p : posted) {
          Json m = Json::parse(p.get<std::string>(), nullptr, false);
          if (m["t"] == "reply" && m["id"] == id) reply = m;
        }
        return reply.has_value();
      },
      frame == "top" ? 10s : 300ms);
  return reply;
}

// Asks for a resource as the page would and waits for the fake to settle it.
Json resource(const std::string& label, const std::string& uri) {
  // The fake starts the request and returns its id; polling "request" follows it until its state
  // leaves "pending", a missing state counting as pending.
  auto id = fake_wv2::op("resource", {{"label", label}, {"uri", uri}})["id"];
  Json r;
  pump_until([&] {
    r = fake_wv2::op("request", {{"label", label}, {"id", id}});
    return r.value("state", "pending") != "pending";
  });
  return r;
}

// Headers are [name, value] pairs; the first pair whose name matches exactly, case included, wins.
std::optional<std::string> header(const Json& response, const std::string& name) {
  for (auto& h : response.value("headers", Json::array()))
    if (h[0] == name) return h[1].get<std::string>();
  return std::nullopt;
}

// Index of the first journal entry at or after `from` that contains needle, or -1; the ordering
// tests compare such indexes.
int journal_index(const Json& journal, const std::string& needle, int from = 0) {
  for (int i = from; i < int(journal.size()); ++i)
    if (journal[size_t(i)].get<std::string>().find(needle) != std::string::npos) return i;
  return -1;
}

// Misuse counters kept by the fake since FakeAlone's reset; a test that ends here fails if
// anything in it broke the runtime's rules.
void expect_clean_counters() {
  auto c = fake_wv2::op("counters");
  EXPECT_EQ(c["traps"], 0) << "a placeholder slot was called";
  EXPECT_EQ(c["wrong_thread"], 0) << "a runtime call off the UI thread";
  EXPECT_EQ(c["after_close"], 0) << "a call on a closed web view";
  EXPECT_EQ(c["network"], 0) << "a request reached the network";
}

// ---- the application's side

bool handle_command(const fw::Invocation& call, fw::Reply reply) {
  {
    std::lock_guard lock(g_mu);
    g_calls.insert(call.window_label + ":" + call.command);
  }
  if (call.command == "echo") {
    // Echo returns the arguments, the caller's label and the page URL, so a test can see what the
    // backend passed along.
    reply.ok(Json{{"args", call.args}, {"label", call.window_label}, {"url", call.page_url}});
  } else if (call.command == "late") {
    // The UI thread's id is captured so that the late answer can say whether it came from another
    // thread.
    auto ui = std::this_thread::get_id();
    // The Reply is copied into the worker and answered 30 ms after the handler has returned, so
    // the call has to stay open until then.
    std::thread([reply, ui] {
      std::this_thread::sleep_for(30ms);
      reply.ok(std::this_thread::get_id() != ui ? "from a worker" : "from the UI thread");
    }).detach();
  } else {
    // False leaves the command unhandled.
    return false;
  }
  return true;
}

// Handler for the artwork scheme: /42 is answered later from a worker, /throws throws, and every
// other path gets an empty 404.
void serve_artwork(const fw::SchemeRequest& req, fw::SchemeResponder responder) {
  fw::SchemeResponse r;
  if (req.path == "/42") {
    // The X-Bad value holds a line break; the scheme test expects neither it nor an "Injected"
    // header to reach the response.
    r.headers = {{"Content-Type", "image/png"},
                 {"Access-Control-Allow-Origin", "*"},
                 {"X-Bad", "line\r\nInjected: yes"}};
    r.body = {'p', 'i', 'c'};
    // Answered later, from another thread: the deferral keeps the request open.
    std::thread([responder, r] {
      std::this_thread::sleep_for(30ms);
      responder.respond(r);
    }).detach();
    return;
  }
  // The scheme test expects a throwing handler to end as a 500 answer.
  if (req.path == "/throws") throw std::runtime_error("the handler failed");
  // No headers are set here, which is why that row of the resource table checks no content type.
  r.status = 404;
  responder.respond(r);
}

// Context for the one application of the run: the per-process identity, the policy, the asset
// table, and permissions that allow only the subscribe and unsubscribe built-ins, for glorn and
// settings.
fw::Context make_context() {
  fw::Context c;
  c.identity = {"WebViewTest", "1.0.0", g_identifier};
  c.security_policy = kPolicy;
  c.assets = std::make_shared<TableAssets>();
  std::set<std::string> builtins{std::string(fw::kSubscribeCommand),
                                 std::string(fw::kUnsubscribeCommand)};
  // A label left out here, such as "other", is refused by the sender check even with its own valid
  // token.
  c.permissions.commands_by_label = {{"glorn", builtins}, {"settings", builtins}};
  return c;
}

// ---- the tests, in order: discovery runs before any window has found the runtime

// The fake on its own, through the real export, before the backend ever loads it: what the
// backend tests rely on (asynchronous answers, handlers queried, traps, the live count).
TEST(FakeAlone, AnswersLaterQueriesHandlersAndCountsWhatIsAlive) {
  namespace wv2 = orvane::fw::wv2;
  // Loads the fake's DLL directly, without the backend's discovery or loader, to test the fake
  // alone.
  auto dll = std::filesystem::path(g_runtime) / "EBWebView/x64/EmbeddedBrowserWebView.dll";
  HMODULE module = LoadLibraryW(dll.wstring().c_str());
  ASSERT_TRUE(module);
  // FARPROC goes through void* on its way to the export's function type.
  auto create = reinterpret_cast<wv2::CreateEnvironmentExport>(
      reinterpret_cast<void*>(GetProcAddress(module, wv2::kCreateEnvironmentExport)));
  ASSERT_TRUE(create);

  wv2::ComPtr<wv2::ICoreWebView2Environment> env;
  auto on_env = wv2::make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT hr, wv2::ICoreWebView2Environment* e) -> HRESULT {
        EXPECT_EQ(hr, S_OK);
        env = wv2::ComPtr<wv2::ICoreWebView2Environment>::retain(e);
        return S_OK;
      });
  ASSERT_EQ(create(TRUE, 0, L"C:\\unused", nullptr, on_env.get()), S_OK);
  // The handler must not have run yet: the fake completes from the message loop, as the real
  // runtime does.
  EXPECT_FALSE(env) << "answered inline, not from the message loop";
  ASSERT_TRUE(pump_until([&] { return bool(env); }));

  // A plain popup serves as the parent; its title "smoke" becomes the fake's label for the view.
  HWND parent = CreateWindowExW(0, L"STATIC", L"smoke", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_TRUE(parent);
  wv2::ComPtr<wv2::ICoreWebView2Controller> controller;
  auto on_controller =
      wv2::make_handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
          [&](HRESULT hr, wv2::ICoreWebView2Controller* c) -> HRESULT {
            EXPECT_EQ(hr, S_OK);
            controller = wv2::ComPtr<wv2::ICoreWebView2Controller>::retain(c);
            return S_OK;
          });
  ASSERT_EQ(env->CreateCoreWebView2Controller(parent, on_controller.get()), S_OK);
  EXPECT_FALSE(controller);
  ASSERT_TRUE(pump_until([&] { return bool(controller); }));
  wv2::ComPtr<wv2::ICoreWebView2> view;
  ASSERT_EQ(controller->get_CoreWebView2(view.put()), S_OK);
  // Both later interfaces are expected unless the fake has been configured without them.
  EXPECT_TRUE(view.as<wv2::ICoreWebView2_19>());
  EXPECT_TRUE(controller.as<wv2::ICoreWebView2Controller2>());
  EXPECT_EQ(window_of("smoke")["alive"], true);

  // A handler that does not answer its own IID is refused, as the runtime may ask for it.
  struct Mute final : wv2::ICoreWebView2WebMessageReceivedEventHandler {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Invoke(wv2::ICoreWebView2*,
                                     wv2::ICoreWebView2WebMessageReceivedEventArgs*) override {
      return S_OK;
    }
  } mute;
  EventRegistrationToken token{};
  EXPECT_EQ(view->add_WebMessageReceived(&mute, &token), E_NOINTERFACE);

  // A placeholder slot is a trap, and a semi-transparent colour is refused.
  EXPECT_EQ(view->gap_6(), E_NOTIMPL);
  EXPECT_EQ(fake_wv2::op("counters")["traps"], 1);
  // Alpha 128 is neither fully transparent nor opaque, and the fake refuses it.
  EXPECT_EQ(controller.as<wv2::ICoreWebView2Controller2>()->put_DefaultBackgroundColor(
                wv2::COREWEBVIEW2_COLOR{128, 0, 0, 0}),
            E_INVALIDARG);

  ASSERT_EQ(controller->Close(), S_OK);
  // A call on a closed controller's view fails with an invalid-state result and raises the
  // after_close counter.
  EXPECT_EQ(view->Navigate(L"http://orvane.localhost/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  EXPECT_EQ(fake_wv2::op("counters")["after_close"], 1);
  // Drops every reference, then pumps so that the fake's deferred releases run before the live
  // count is read.
  view.reset();
  controller.reset();
  env.reset();
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(fake_wv2::op("counters")["live"], 0);
  DestroyWindow(parent);
  // Reset here so that the trap and the after-close call counted in this test are not seen by
  // later checks.
  fake_wv2::op("reset");
}

// One discovery scenario: arrange sets registrations or the variable; found, expected_folder and
// runtime_type describe the expected result.
struct DiscoveryCase {
  const char* name;
  std::function<void()> arrange;
  bool found;
  std::function<std::wstring()> expected_folder;
  int runtime_type;
};

TEST(Discovery, FindsTheRuntimeWhereTheLoaderLooks) {
  std::vector<DiscoveryCase> cases = {
      {"nothing registered", [] {}, false, nullptr, 0},
      {"per user only", [] { set_registration(HKEY_CURRENT_USER, g_runtime); }, true,
       [] { return g_runtime; }, 0},
      {"machine-wide before per user",
       [] {
         // With both hives registered the machine-wide copy wins, so the expected folder is that
         // copy.
         set_registration(HKEY_LOCAL_MACHINE, runtime_copy("121.0.0.0"));
         set_registration(HKEY_CURRENT_USER, g_runtime);
       },
       true, [] { return runtime_copy("121.0.0.0"); }, 0},
      {"a relative folder",
       [] { set_registration(HKEY_CURRENT_USER, L"fake-webview2\\120.0.0.0"); }, false, nullptr, 0},
      {"a folder without the client DLL",
       [] { set_registration(HKEY_CURRENT_USER, runtime_copy("122.0.0.0", false)); }, false,
       nullptr, 0},
      {"a runtime older than 86.0.616.0",
       [] { set_registration(HKEY_CURRENT_USER, runtime_copy("86.0.615.9")); }, false, nullptr, 0},
      {"a version too long to be a number: unusable, and the next place is tried",
       [] {
         // A version part too large for a number makes this place unusable, and discovery goes on
         // to the per-user registration.
         set_registration(HKEY_LOCAL_MACHINE, runtime_copy("120.0.99999999999999999999.0"));
         set_registration(HKEY_CURRENT_USER, g_runtime);
       },
       true, [] { return g_runtime; }, 0},
      {"a fixed-version folder named by the variable",
       [] { SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", g_runtime.c_str()); },
       true, [] { return g_runtime; }, 1},
      {"the variable names an empty folder",
       [] {
         // The variable wins even when it is unusable: the valid per-user registration is not
         // used, and nothing is found.
         set_registration(HKEY_CURRENT_USER, g_runtime);
         SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                 runtime_copy("123.0.0.0", false).c_str());
       },
       false, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case so that no registration carries over into the next.
    clear_registrations();
    c.arrange();
    auto r = win32::find_runtime();
    ASSERT_EQ(bool(r), c.found) << (r ? std::string("found") : r.error());
    if (r) {
      // The client DLL's path is the expected folder plus
      // \EBWebView\x64\EmbeddedBrowserWebView.dll.
      EXPECT_EQ(r->client_dll,
                c.expected_folder() + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
      EXPECT_EQ(r->runtime_type, c.runtime_type);
    } else {
      // Each failure's text names WebView2 so the user can tell what is missing.
      EXPECT_NE(r.error().find("WebView2"), std::string::npos) << r.error();
    }
  }
  // Nothing is registered now, so the window below has no runtime to find.
  clear_registrations();

  // Without a runtime, a window fails at once and says why.
  auto w = g_app->create_window(options("glorn", "page.html"));
  // With no runtime to find, create_window itself fails, and no window is left under the label.
  ASSERT_FALSE(w);
  EXPECT_NE(w.status().error().find("WebView2 Runtime is not installed"), std::string::npos)
      << w.status().error();
  EXPECT_FALSE(g_app->window("glorn"));
}

// The first window of the run, which makes the first environment; its options are what the
// PageLifecycle tests check afterwards.
TEST(FakeRuntime, EnvironmentComesFromTheExportWithOurOptions) {
  set_registration(HKEY_CURRENT_USER, g_runtime);
  auto glorn = options("glorn", "page.html");
  glorn.transparent = true;
  glorn.decorations = false;
  glorn.resizable = false;
  glorn.inner_size = {480, 240};
  glorn.additional_browser_args = "--autoplay-policy=no-user-gesture-required";
  open(glorn);

  auto exports = fake_wv2::op("exports");
  // One environment so far, made through the fake's export.
  ASSERT_EQ(exports.size(), 1u) << exports.dump(1);
  auto& e = exports[0];
  EXPECT_EQ(e["check_running_instance"], true);
  EXPECT_EQ(e["runtime_type"], 0);
  std::string folder = e["user_data_folder"];
  // The user data folder is per application: the path contains this run's identifier.
  EXPECT_NE(folder.find("\\" + g_identifier + "\\EBWebView"), std::string::npos) << folder;
  // Characters 1 and 2 of "C:\\..." are ":\\", a drive-letter absolute path.
  EXPECT_EQ(folder.substr(1, 2), ":\\") << "an absolute folder, not one beside the executable";
  EXPECT_EQ(e["options_answer_their_iid"], true);
  EXPECT_EQ(e["handler_answers_its_iid"], true);
  EXPECT_EQ(e["additional_browser_arguments"], "--autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(e["language"], "");
  EXPECT_EQ(e["target_compatible_browser_version"], "114.0.1823.32");
  EXPECT_EQ(e["allow_single_sign_on"], false);
  expect_clean_counters();
}

// A black-box run of a whole program reaches the same control over a named pipe.
TEST(FakeRuntime, ControlAnswersOverThePipeToo) {
  // The same pid-based pipe name that main puts in FAKE_WV2_PIPE for the fake.
  std::wstring name = L"\\\\.\\pipe\\fake-wv2-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = INVALID_HANDLE_VALUE;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Retries for up to 5 s in case the fake's pipe server is not yet listening.
  while (pipe == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < deadline) {
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    if (pipe == INVALID_HANDLE_VALUE) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // The control protocol takes one JSON request per line.
  std::string request = R"({"op":"window","label":"glorn"})"
                        "\n";
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(pipe, request.data(), DWORD(request.size()), &n, nullptr));
  std::string answer;
  char buf[4096];
  // Reads until the answer holds a newline, or a read fails or returns nothing.
  while (answer.find('\n') == std::string::npos && ReadFile(pipe, buf, sizeof buf, &n, nullptr) &&
         n > 0)
    answer.append(buf, n);
  CloseHandle(pipe);
  // Parsed without exceptions; an unreadable answer fails the label check and prints the raw text.
  auto j = Json::parse(answer, nullptr, false);
  EXPECT_EQ(j["label"], "glorn") << answer;
}

// Reads the glorn window that the FakeRuntime test opened, so it depends on the tests running in
// file order.
TEST(PageLifecycle, ConfiguredBeforeTheScriptAndTheScriptBeforeNavigating) {
  auto w = window_of("glorn");
  // The transparent glorn window has a background of all zeros.
  EXPECT_EQ(w["background"], Json::array({0, 0, 0, 0})) << "a transparent window";
  for (const char* off :
       {"IsStatusBarEnabled", "AreDevToolsEnabled", "AreDefaultContextMenusEnabled",
        "IsZoomControlEnabled", "AreHostObjectsAllowed", "AreBrowserAcceleratorKeysEnabled",
        "AreDefaultScriptDialogsEnabled"})
    EXPECT_EQ(w["settings"][off], false) << off;
  EXPECT_EQ(w["settings"]["IsWebMessageEnabled"], true);
  // Both of our hosts, in both schemes: whatever is not filtered goes to the network.
  std::set<std::string> filtered;
  // Context 0 filters every kind of request for the URI pattern.
  for (auto& f : w["filters"]) {
    EXPECT_EQ(f["context"], 0) << "every kind of request";
    filtered.insert(f["uri"].get<std::string>());
  }
  // Four filters: both hosts under both http and https.
  for (const char* host : {"http://orvane.localhost/*", "http://artwork.localhost/*",
                           "https://orvane.localhost/*", "https://artwork.localhost/*"})
    EXPECT_EQ(filtered.count(host), 1u) << host;
  EXPECT_EQ(w["visible"], true);
  // The bounds equal the 480 by 240 inner size chosen when glorn was opened.
  EXPECT_EQ(w["bounds"], Json::array({0, 0, 480, 240}));

  auto journal = fake_wv2::op("journal");
  // The script's injection, its completion and the first navigation must appear in this order in
  // the journal.
  int script = journal_index(journal, "glorn WebView.AddScriptToExecuteOnDocumentCreated");
  int completed = journal_index(journal, "glorn AddScriptToExecuteOnDocumentCreated completed");
  int navigate = journal_index(journal, "glorn WebView.Navigate http://orvane.localhost/page.html");
  ASSERT_GE(script, 0);
  ASSERT_GT(completed, script);
  EXPECT_GT(navigate, completed) << "navigated before the facilities were in place";
  // Every handler, filter, colour and setting has to be in place before the script is injected.
  for (const char* before :
       {"add_WebResourceRequested", "AddWebResourceRequestedFilter", "add_NavigationStarting",
        "add_WebMessageReceived", "add_NewWindowRequested", "put_DefaultBackgroundColor",
        "Settings.put_IsStatusBarEnabled"})
    EXPECT_LT(journal_index(journal, before), script) << before;

  // The facilities script: the WebView2 transport, top frame only, this window's token.
  ASSERT_EQ(w["scripts"].size(), 1u);
  // Exactly one injected script: the facilities script for the top frame.
  std::string text = w["scripts"][0];
  EXPECT_NE(text.find("window.chrome"), std::string::npos);
  EXPECT_NE(text.find("window.top !== window"), std::string::npos);
  // The injected token is 32 characters long, and the placeholder @TOKEN@ has been replaced in it.
  EXPECT_EQ(token_of("glorn").size(), 32u);
  EXPECT_NE(token_of("glorn"), "@TOKEN@");
}

TEST(PageLifecycle, PageAndFilesComeFromTheTableUnderThePolicy) {
  auto w = window_of("glorn");
  ASSERT_FALSE(w["requests"].empty());
  // The first request is the document itself; it must have been answered with status 200.
  auto page = w["requests"][0];
  EXPECT_EQ(page["uri"], "http://orvane.localhost/page.html");
  ASSERT_EQ(page["state"], "answered");
  EXPECT_EQ(page["status"], 200);
  EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
  // The policy header is the composed policy with the page's hash.
  EXPECT_EQ(header(page, "Content-Security-Policy"), fw::compose_policy(kPolicy, {kHash}));
  EXPECT_EQ(header(page, "Cache-Control"), "no-store");
  // The served body matches a fresh asset table's text byte for byte.
  EXPECT_EQ(page["body"], TableAssets().files_["/page.html"]);

  struct Row {
    const char* uri;
    int status;
    const char* type;
  };
  // Rows: served files, a missing file, a case mismatch, a query string and an unknown artwork
  // path; a null type skips the content-type check.
  for (const Row& row : std::vector<Row>{
           {"http://orvane.localhost/page.css", 200, "text/css; charset=utf-8"},
           {"http://orvane.localhost/page.js", 200, "text/javascript; charset=utf-8"},
           {"http://orvane.localhost/nope.js", 404, "text/plain; charset=utf-8"},
           {"http://orvane.localhost/Page.css", 404, "text/plain; charset=utf-8"},
           {"http://orvane.localhost/page.css?v=2", 200, "text/css; charset=utf-8"},
           {"http://artwork.localhost/7", 404, nullptr},
       }) {
    SCOPED_TRACE(row.uri);
    auto r = resource("glorn", row.uri);
    ASSERT_EQ(r["state"], "answered") << r.dump();
    EXPECT_EQ(r["status"], row.status);
    if (row.type) {
      EXPECT_EQ(header(r, "Content-Type"), row.type);
    }
  }
  // The stylesheet's body arrives unchanged.
  EXPECT_EQ(resource("glorn", "http://orvane.localhost/page.css")["body"], "p{color:#e0c020}");
  expect_clean_counters();
}

TEST(PageLifecycle, SchemeAnswersLaterFromAWorkerAndHandlerFailures) {
  // /42 is answered from a worker 30 ms later; resource keeps pumping until the fake settles it.
  auto late = resource("glorn", "http://artwork.localhost/42");
  ASSERT_EQ(late["state"], "answered") << late.dump();
  EXPECT_EQ(late["status"], 200);
  EXPECT_EQ(late["body"], "pic");
  EXPECT_EQ(header(late, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(late, "X-Bad"), std::nullopt) << "a value with a line break is left out";
  EXPECT_EQ(header(late, "Injected"), std::nullopt);

  // The throwing handler's request is still answered, with 500.
  auto thrown = resource("glorn", "http://artwork.localhost/throws");
  ASSERT_EQ(thrown["state"], "answered");
  EXPECT_EQ(thrown["status"], 500);
  expect_clean_counters();
}

// Three window styles, each opened, checked, resized and closed again, to see the view track the
// client area.
TEST(PageLifecycle, TheWebViewFillsTheClientAreaAndFollowsItsSize) {
  struct Row {
    const char* label;
    bool decorations;
    bool resizable;
  };
  for (const Row& row : std::vector<Row>{{"plain", true, true},
                                         {"frameless-fixed", false, false},
                                         {"frameless-sizable", false, true}}) {
    SCOPED_TRACE(row.label);
    auto o = options(row.label, "page.html");
    o.decorations = row.decorations;
    o.resizable = row.resizable;
    o.inner_size = {300, 200};
    open(o);
    EXPECT_EQ(window_of(row.label)["bounds"], Json::array({0, 0, 300, 200}));
    // The window is resized to 320 by 160, and the view's bounds must follow within two seconds of
    // pumping.
    ASSERT_TRUE(g_app->window(row.label)->set_size({320, 160}));
    EXPECT_TRUE(pump_until(
        [&] {
          return window_of(row.label)["bounds"] == Json::array({0, 0, 320, 160});
        },
        2s))
        << window_of(row.label)["bounds"];
    close(row.label);
  }
  expect_clean_counters();
}

// Only the application's own host over http stays; a lookalike suffix host, another origin and
// even the artwork host are cancelled.
TEST(Navigation, OtherOriginsAreCancelledAndNewWindowsRefused) {
  struct Row {
    const char* uri;
    bool cancelled;
  };
  for (const Row& row : std::vector<Row>{{"https://example.com/", true},
                                         {"http://evil.localhost/page.html", true},
                                         {"http://orvane.localhost.example.com/", true},
                                         {"http://artwork.localhost/42", true},
                                         {"http://orvane.localhost/page.html", false}}) {
    SCOPED_TRACE(row.uri);
    // The fake starts a navigation and returns its id; polling stops once "success" is no longer
    // null.
    auto id = fake_wv2::op("navigate", {{"label", "glorn"}, {"uri", row.uri}})["id"];
    Json n;
    ASSERT_TRUE(pump_until([&] {
      n = fake_wv2::op("request", {{"label", "glorn"}, {"id", id}});
      return !n["success"].is_null();
    }));
    EXPECT_EQ(n["cancelled"], row.cancelled);
  }
  // Because the last row is allowed, the view ends on the page again.
  EXPECT_EQ(window_of("glorn")["source"], "http://orvane.localhost/page.html");

  // A page's request for a new window must be marked handled, and no popup may open.
  auto id = fake_wv2::op("new_window", {{"label", "glorn"}, {"uri", "https://example.com/"}})["id"];
  Json n;
  ASSERT_TRUE(pump_until([&] {
    n = fake_wv2::op("request", {{"label", "glorn"}, {"id", id}});
    return !n["handled"].is_null();
  }));
  EXPECT_EQ(n["handled"], true);
  EXPECT_EQ(journal_index(fake_wv2::op("journal"), "POPUP OPENED"), -1);
  expect_clean_counters();
}

// The ready message comes first, so the backend takes calls from this document.
TEST(Commands, AnsweredNowAndLaterFromAnotherThread) {
  page_ready("glorn");
  auto token = token_of("glorn");
  // The text holds </script>, U+2028 and both quotes; getting it back unchanged shows the answer
  // is posted as data.
  auto now = call("glorn", 1, "echo", {{"text", "</script>\u2028'\""}}, token,
                  std::string(kOrigin) + "page.html");
  ASSERT_TRUE(now);
  EXPECT_EQ((*now)["ok"], true);
  EXPECT_EQ((*now)["value"]["args"]["text"], "</script>\u2028'\"") << "answers travel as data";
  EXPECT_EQ((*now)["value"]["label"], "glorn");
  EXPECT_EQ((*now)["value"]["url"], "http://orvane.localhost/page.html");

  // The late answer is posted once the worker replies; call keeps pumping until then.
  auto later = call("glorn", 2, "late", Json::object(), token, std::string(kOrigin) + "page.html");
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["value"], "from a worker");

  // An unknown command still gets an error reply under its id.
  auto unknown =
      call("glorn", 3, "nope", Json::object(), token, std::string(kOrigin) + "page.html");
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["error"], "command `nope` not found");
  expect_clean_counters();
}

// A call too deep to be read whole still settles the page's promise when its id can be read
// at the top level; without such an id there is nobody to answer.
TEST(Commands, ACallNestedTooDeepIsAnsweredUnderItsId) {
  const std::string token = token_of("glorn");
  const std::string page = std::string(kOrigin) + "page.html";
  // 200 nested arrays, deeper than the 128 levels the backend reads.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Builds the raw text of a call from the given members plus this window's token.
  auto call_text = [&](const std::string& members) {
    return R"({"t":"call",)" + members + R"(,"token":")" + token + R"("})";
  };
  struct Row {
    const char* name;
    std::string text;
    int id;
    std::optional<std::string> error;  // none: never answered
  };
  // Rows: the id at the top level gets an error reply; an id only inside args, or text that is not
  // JSON, gets no answer.
  std::vector<Row> rows = {
      {"deep args", call_text(R"("id":301,"cmd":"echo","args":{"v":)" + deep + "}"), 301,
       "invalid args for command `echo`: nested deeper than 128 levels"},
      {"the id only inside the deep part",
       call_text(R"("cmd":"echo","args":{"id":302,"v":)" + deep + "}"), 302, std::nullopt},
      {"deep and no JSON", call_text(R"("id":303,"cmd":"echo","args":{"v":)" + deep), 303,
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      // Cleared per row so that the check below sees only this row's calls.
      std::lock_guard lock(g_mu);
      g_calls.clear();
    }
    // Sent as raw text, since these messages cannot be built as Json.
    fake_wv2::op("web_message", {{"label", "glorn"}, {"source", page}, {"message", row.text}});
    std::optional<Json> reply;
    pump_until(
        [&] {
          auto posted = window_of("glorn")["posted_json"];
          for (auto& p : posted) {
            Json m = Json::parse(p.get<std::string>(), nullptr, false);
            if (m["t"] == "reply" && m["id"] == row.id) reply = m;
          }
          return reply.has_value();
        },
        row.error ? 10s : 500ms);
    if (row.error) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply,
                Json({{"t", "reply"}, {"id", row.id}, {"ok", false}, {"error", *row.error}}));
    } else {
      EXPECT_FALSE(reply) << reply->dump();
    }
    std::lock_guard lock(g_mu);
    // The handler must not have run for any row.
    EXPECT_TRUE(g_calls.empty()) << "the handler ran a call it could not read whole";
  }

  // A deep message that is no call is dropped: a "ready" would begin a new document, and the
  // answer to a call of the current one would go nowhere.
  Json late{{"t", "call"}, {"id", 310}, {"cmd", "late"}, {"args", Json::object()}, {"token", token}};
  // A pending "late" call is sent first, then a deep "ready"; if that ready were taken, the late
  // answer would go to a new document.
  fake_wv2::op("web_message", {{"label", "glorn"}, {"source", page}, {"message", late.dump()}});
  fake_wv2::op("web_message",
               {{"label", "glorn"},
                {"source", page},
                {"message", R"({"t":"ready","x":)" + deep + R"(,"token":")" + token + R"("})"}});
  std::optional<Json> reply;
  // The late reply must still arrive, so the deep ready was ignored.
  pump_until([&] {
    auto posted = window_of("glorn")["posted_json"];
    for (auto& p : posted) {
      Json m = Json::parse(p.get<std::string>(), nullptr, false);
      if (m["t"] == "reply" && m["id"] == 310) reply = m;
    }
    return reply.has_value();
  });
  ASSERT_TRUE(reply) << "a deep \"ready\" began a new document";
  EXPECT_EQ((*reply)["value"], "from a worker");
  expect_clean_counters();
}

TEST(Commands, TheTestSeamEvaluatesOverThePageChannel) {
  // The fake cannot run script, so it is told what the evaluation returns.
  fake_wv2::op("configure", {{"eval_value", {{"answer", 42}}}});
  // Evaluation goes over the page channel and comes back as the configured value.
  auto r = fw::testing::evaluate(*g_app, "glorn", "return { answer: 42 };", 5s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json({{"answer", 42}}));
  auto executed = window_of("glorn")["executed"];
  ASSERT_FALSE(executed.empty());
  // The last executed script must contain the body that was evaluated.
  EXPECT_NE(executed.back().get<std::string>().find("return { answer: 42 };"), std::string::npos);
  // Cleared so that later tests see the fake's default evaluation behaviour.
  fake_wv2::op("configure", {{"eval_value", nullptr}});
}

// "other" is opened but is not in allow_commands_from.
TEST(Commands, TheSenderCheckRefusesWithTheFrameworksText) {
  fw::WindowOptions other = options("other", "page.html");
  open(other);
  page_ready("other");
  auto glorn = token_of("glorn");
  const std::string page = std::string(kOrigin) + "page.html";
  struct Row {
    const char* name;
    const char* label;
    std::string token;
    std::string source;
    const char* frame;
    bool refused;  // else: never answered at all
  };
  // Each refused row gets the fixed error; the sub-frame row gets no answer at all.
  std::vector<Row> rows = {
      {"another origin", "glorn", glorn, "http://evil.localhost/page.html", "top", true},
      {"an origin that only starts like ours", "glorn", glorn,
       "http://orvane.localhost.evil.example/page.html", "top", true},
      {"no token", "glorn", "", page, "top", true},
      {"another window's token", "glorn", token_of("other"), page, "top", true},
      {"a label outside allow_commands_from", "other", token_of("other"), page, "top", true},
      {"a sub-frame", "glorn", glorn, page, "sub", false},
  };
  // Ids run from 101 up, clear of the earlier tests' ids.
  int id = 100;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard lock(g_mu);
      g_calls.clear();
    }
    auto reply = call(row.label, ++id, "echo", Json::object(), row.token, row.source, row.frame);
    if (row.refused) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply, Json({{"t", "reply"},
                              {"id", id},
                              {"ok", false},
                              {"error", "command `echo` not allowed here"}}));
    } else {
      EXPECT_FALSE(reply);
    }
    std::lock_guard lock(g_mu);
    EXPECT_TRUE(g_calls.empty()) << "the handler was called";
  }
  // Closing "other" leaves glorn and settings for the later tests.
  close("other");
  expect_clean_counters();
}

TEST(Events, EmitToReachesOnlyItsLabel) {
  // Settings carries a fragment, which later navigations must keep.
  open(options("settings", "page.html#general"));
  page_ready("settings");
  // An opaque window never sets a background colour.
  EXPECT_EQ(window_of("settings")["background"], nullptr) << "an opaque window keeps its colour";
  const std::string page = std::string(kOrigin) + "page.html";
  // Subscribes through the built-in command that both labels may call; the answer's value is the
  // subscription id.
  auto subscribe = [&](const std::string& label, int id) {
    auto r = call(label, id, "host|subscribe",
                  {{"event", "ping"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
                  token_of(label), page);
    EXPECT_TRUE(r && (*r)["ok"] == true) << (r ? r->dump() : "no answer");
    return r ? (*r)["value"] : Json();
  };
  auto glorn_id = subscribe("glorn", 200);
  auto settings_id = subscribe("settings", 201);
  // Glorn's message count before the emit, so that a stray event to it would show.
  size_t glorn_before = posted_count("glorn");

  // Emitted from another thread and joined; the event reaches the page only once the loop is
  // pumped.
  std::thread([] { (void)g_app->emit_to("settings", "ping", Json{{"n", 1}}); }).join();
  Json event;
  ASSERT_TRUE(pump_until([&] {
    auto posted = window_of("settings")["posted_json"];
    for (auto& p : posted) {
      Json m = Json::parse(p.get<std::string>(), nullptr, false);
      if (m["t"] == "event") event = m;
    }
    return !event.is_null();
  }));
  // The event carries the subscription id of settings and the payload.
  EXPECT_EQ(
      event,
      Json({{"t", "event"}, {"event", "ping"}, {"eventId", settings_id}, {"payload", {{"n", 1}}}}));
  // 100 ms for a misaddressed event to turn up.
  pump_until([] { return false; }, 100ms);
  EXPECT_EQ(posted_count("glorn"), glorn_before) << "glorn got an event addressed to settings";
  (void)glorn_id;
  expect_clean_counters();
}

TEST(MemoryLevel, ReachesTheWebViewAndWaitsForIt) {
  auto glorn = g_app->window("glorn");
  ASSERT_TRUE(glorn);
  // Set on the UI thread, the level is applied at once: 1 for low.
  ASSERT_TRUE(glorn->set_memory_level(fw::MemoryLevel::low));
  EXPECT_EQ(window_of("glorn")["memory_level"], 1);
  // Set from another thread, it is applied only once the loop is pumped, going back to 0 for
  // normal.
  std::thread([&] { (void)glorn->set_memory_level(fw::MemoryLevel::normal); }).join();
  ASSERT_TRUE(pump_until([] { return window_of("glorn")["memory_level"] == 0; }));

  // Asked before the web view exists: applied when it arrives.
  auto w = g_app->create_window(options("early", "page.html"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->set_memory_level(fw::MemoryLevel::low));
  ASSERT_TRUE(pump_until([] { return page_loaded("early"); }));
  EXPECT_EQ(window_of("early")["memory_level"], 1);
  close("early");

  // A runtime without the interface: no failure, and nothing called in its place.
  fake_wv2::op("configure", {{"without_19", true}});
  open(options("old", "page.html"));
  EXPECT_TRUE(g_app->window("old")->set_memory_level(fw::MemoryLevel::low));
  EXPECT_EQ(window_of("old")["memory_level"], nullptr);
  close("old");
  // Restored so that later windows get the interface again.
  fake_wv2::op("configure", {{"without_19", false}});
  expect_clean_counters();
}

// The clock of the reload limit, moved by the test alone.
std::chrono::steady_clock::time_point g_now{};

// A renderer that dies is reloaded, a few times in a while; helper processes are the runtime's
// own business. Past the limit the window closes, and asking for it again makes a fresh one.
TEST(ProcessFailure, ARendererIsReloadedAFewTimesInAWhileThenItsWindowCloses) {
  // The recovery limits are shared and mutable; the copy restores them at the end.
  auto& limits = win32::recovery();
  const auto shipped = limits;
  // The limit's clock is replaced by g_now, so the rows' delays need no real waiting.
  limits.now = [] { return g_now; };
  // The fake's reload count for settings, read relative to `before`.
  auto reloads = [] { return window_of("settings")["reloads"].get<int>(); };
  const int before = reloads();
  // The current view's id, so the reopened window can be shown to be new.
  const int first_id = window_of("settings")["id"];
  struct Row {
    int kind;
    std::chrono::seconds later;  // since the row before
    int reloads_after;
    bool open_after;
  };
  // Failures at 0 s (kind 1), 10 s (kind 2), 20 s (kind 6), 30 s, 61 s and 65 s. Kind 6 is not
  // counted. At 61 s the failures within a minute are 10, 30 and 61, three, so it reloads; at 65 s
  // they are 10, 30, 61 and 65, four, and the window closes.
  const std::vector<Row> rows = {
      {1, 0s, 1, true},  {2, 10s, 2, true}, {6, 10s, 2, true}, {1, 10s, 3, true},
      {1, 31s, 4, true},  // the first is more than a minute ago
      {1, 4s, 4, false},  // a fourth renderer failure within the minute
  };
  int seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("kind " + std::to_string(row.kind) + " after " +
                 std::to_string(row.later.count()) + " s");
    // Moves the replaced clock forward by the row's delay.
    g_now += row.later;
    fake_wv2::op("process_failed", {{"label", "settings"}, {"kind", row.kind}});
    // Only waits when this row should add a reload.
    if (row.reloads_after > seen) {
      EXPECT_TRUE(pump_until([&] { return reloads() - before == row.reloads_after; }));
    }
    if (!row.open_after) {
      EXPECT_TRUE(pump_until([] { return !g_app->window("settings"); }))
          << "a window past the limit stays open, blank";
    } else {
      // Time for a reload or a close that should not come.
      pump_until([] { return false; }, 200ms);
    }
    EXPECT_EQ(reloads() - before, row.reloads_after);
    EXPECT_EQ(bool(g_app->window("settings")), row.open_after);
    seen = row.reloads_after;
  }
  // Restores the real clock and limits for the later tests.
  limits = shipped;
  auto last = window_of("settings");
  // The last reload kept the page's fragment.
  EXPECT_EQ(last["navigations"].back()["uri"], "http://orvane.localhost/page.html#general");
  EXPECT_EQ(last["closed"], true) << last.dump(1);
  // Settings is not required, so closing it past the limit asks for no exit.
  EXPECT_FALSE(g_app->core()->exit_requested()) << "a window that is not required is no stop";

  // Asking again makes a fresh web view with a higher id, and it answers calls.
  open(options("settings", "page.html#general"));
  EXPECT_GT(window_of("settings")["id"].get<int>(), first_id) << "not a fresh web view";
  page_ready("settings");
  auto reply = call("settings", 300, "echo", Json::object(), token_of("settings"),
                    std::string(kOrigin) + "page.html#general");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true);
  expect_clean_counters();
}

// The browser process serves every web view: each window gets a new one from a new
// environment, on its own page, and the page's calls are answered again.
TEST(ProcessFailure, ABrowserThatExitsGivesEveryWindowANewWebView) {
  // Both windows are open here; settings was reopened by the previous test.
  ASSERT_TRUE(g_app->window("glorn") && g_app->window("settings"));
  const int glorn_before = window_of("glorn")["id"];
  const int settings_before = window_of("settings")["id"];
  const size_t environments = fake_wv2::op("exports").size();
  // Kind 0 is the browser process, which the fake reports as serving both views.
  auto r = fake_wv2::op("process_failed", {{"label", "glorn"}, {"kind", 0}});
  EXPECT_EQ(r["views"], 2) << r.dump();
  ASSERT_TRUE(pump_until([&] {
    return page_loaded("glorn", glorn_before) && page_loaded("settings", settings_before);
  })) << fake_wv2::op("journal").dump(1);
  // One new environment serves both recreated views.
  EXPECT_EQ(fake_wv2::op("exports").size(), environments + 1) << "one new environment for both";
  EXPECT_EQ(window_of("glorn")["navigations"][0]["uri"], "http://orvane.localhost/page.html");
  EXPECT_EQ(window_of("settings")["navigations"][0]["uri"],
            "http://orvane.localhost/page.html#general");
  page_ready("glorn");
  auto reply = call("glorn", 400, "echo", {{"again", true}}, token_of("glorn"),
                    std::string(kOrigin) + "page.html");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_FALSE(g_app->core()->exit_requested());
  expect_clean_counters();
}

// Both windows are closed, then the next controller creation fails once; the retry with a new
// environment succeeds.
TEST(Creation, AFailedWebViewIsRetriedOnceWithANewEnvironment) {
  // Every window so far shared the first environment; a new one is made only after a failure.
  close("settings");
  close("glorn");
  size_t environments = fake_wv2::op("exports").size();
  fake_wv2::op("configure", {{"fail_controller", 1}});
  open(options("settings", "page.html"));
  EXPECT_EQ(fake_wv2::op("exports").size(), environments + 1);
  close("settings");

  // Failing again after the retry: the window goes, the application stays.
  fake_wv2::op("configure", {{"fail_controller", 2}});
  auto w = g_app->create_window(options("doomed", "page.html"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(pump_until([] { return !g_app->window("doomed"); }));
  EXPECT_EQ(fake_wv2::op("exports").size(), environments + 2);
  // A failed window that is not required does not end the loop.
  EXPECT_FALSE(g_app->core()->loop_ended());
  expect_clean_counters();
}

TEST(Lifetime, NothingStaysAliveAfterASettingsWindowClosesThreeTimes) {
  // No window is open: what is alive now is at most the environment kept for the next one.
  pump_until([] { return false; }, 100ms);
  long idle = fake_wv2::op("counters")["live"];
  EXPECT_LE(idle, 1) << "more than the shared environment outlived its windows";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    open(options("settings", "page.html#general"));
    page_ready("settings");
    (void)resource("settings", "http://artwork.localhost/42");
    // After round 0 the shared environment exists for certain, so idle is at least 1.
    if (round == 0) idle = std::max(idle, 1L);  // the environment now exists for certain
    // While the window is open, more objects are alive than at idle.
    EXPECT_GT(fake_wv2::op("counters")["live"].get<long>(), idle);
    close("settings");
    // After closing, the live count must fall back to idle.
    ASSERT_TRUE(pump_until([&] { return fake_wv2::op("counters")["live"] == idle; }))
        << "live objects: " << fake_wv2::op("counters")["live"] << ", idle: " << idle;
    EXPECT_EQ(window_of("settings")["alive"], false);
  }
  expect_clean_counters();
}

// Last: a stop ends the application's loop for good. A required window whose page keeps
// failing is the end of the program, with the reason shown in a box owned by no window.
TEST(Stops, ARequiredWindowPastTheLimitIsAStopShownInABox) {
  // A required window, so failing past the limit stops the program.
  auto o = options("vital", "page.html");
  o.required = true;
  open(o);
  // Started before the failures, because the box's own loop holds the UI thread. Its title is the
  // identity's name.
  auto box = stop_dialog::dismiss(L"WebViewTest", 20s);
  // reloads + 1 failures: with 3 reloads allowed this is 4, matching "failed 4 times".
  for (int i = 0; i < win32::recovery().reloads + 1; ++i) {
    fake_wv2::op("process_failed", {{"label", "vital"}, {"kind", 1}});
    pump_until([] { return false; }, 50ms);
  }
  // The stop shows up as a requested exit.
  EXPECT_TRUE(pump_until([] { return g_app->core()->exit_requested().has_value(); }, 20s));
  // Blocks until the dismisser has read the box and pressed OK, or has given up.
  auto text = box.get();
  ASSERT_TRUE(text) << "no message box";
  EXPECT_NE(text->find(L"window `vital`: the web view's page process failed 4 times"),
            std::wstring::npos)
      << std::filesystem::path(*text).string();
  // The stop asks for exit code 1, after the three reloads that were allowed.
  EXPECT_EQ(g_app->core()->exit_requested(), 1);
  EXPECT_EQ(window_of("vital")["reloads"], 3);
}

}  // namespace

// Sets up the fake and the application once, runs every test against them, then removes what it
// set up.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The process id makes the identifier unique to this run.
  g_identifier = "dev.fw.webview." + std::to_string(GetCurrentProcessId());
  // The fake runtime's version folder beside the executable.
  g_runtime = exe_folder() + L"\\fake-webview2\\120.0.0.0";
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  g_scratch = std::filesystem::path(temp) / widen(g_identifier);
  // Starts from a clean registry and environment.
  clear_registrations();
  // Tells the fake which pipe to serve; the pipe test connects to the same name.
  SetEnvironmentVariableW(
      L"FAKE_WV2_PIPE",
      (L"\\\\.\\pipe\\fake-wv2-" + std::to_wstring(GetCurrentProcessId())).c_str());

  // One application for all tests: the artwork scheme, the command handler, and commands allowed
  // from glorn and settings.
  fw::Builder builder;
  builder.register_scheme("artwork", serve_artwork)
      .on_command(handle_command)
      .allow_commands_from({"glorn", "settings"});
  // Without an application no test can run, so a build failure prints its reason and exits with 1.
  auto app = builder.build(make_context());
  if (!app) {
    std::fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
    return 1;
  }
  // app outlives every test, since it lives until main returns.
  g_app = &*app;
  int rc = RUN_ALL_TESTS();
  // Leave the throw-away prefix as it was found.
  clear_registrations();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(g_scratch, ec);
  return rc;
}
