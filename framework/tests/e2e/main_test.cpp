// The framework against the real WebKitGTK under X: one process, a few windows, one loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "fw/fw.hpp"
#include "fw/testing.hpp"
#include "x11_probe.hpp"

extern char** environ;

namespace fw = orvane::fw;
using fw::Json;
using namespace std::chrono_literals;

namespace {

const char kHashedScript[] = "window.hashed = true;";
const char kHashedSource[] = "'sha256-pvZhBAS/hE5hxfNHNa5lAqUwJaNXFXZsamSLAniILH8='";

class TableAssets final : public fw::Assets {
 public:
  TableAssets() {
    // The head carries two inline scripts: the one built from kHashedScript, whose source
    // script_hashes lists for this page, and one setting window.unlisted, which has no listed
    // source. The Pages test expects the first to run and the second to be refused.
    files_["/page.html"] = std::string(R"(<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/page.css">
<script>)") + kHashedScript +
                           R"(</script>
<script>window.unlisted = true;</script>
<script type="module" src="/page.js"></script></head>
<body><div class="pill">overlay</div></body></html>)";
    files_["/page.css"] =
        "html,body{margin:0;background:transparent}"
        ".pill{margin:40px auto 0;width:240px;height:60px;border-radius:30px;background:#e0c020}";
    files_["/page.js"] = "window.moduleRan = true;";
    files_["/frame.html"] = R"(<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/page.js"></script></head><body><iframe src="/child.html"></iframe></body></html>)";
    files_["/child.html"] =
        R"(<!doctype html><html><head><script src="/child.js"></script></head></html>)";
    // child.js runs inside the iframe of frame.html and posts a call straight to the message
    // handler, bypassing __host. It stores in window.result a promise that settles to "accepted"
    // or to "refused: " plus the error message; the Permissions test awaits that promise through
    // contentWindow.result.
    files_["/child.js"] = R"(
window.result = window.webkit.messageHandlers.host
  .postMessage(JSON.stringify({ t: "call", id: 1, cmd: "echo", args: {} }))
  .then(() => "accepted", (e) => "refused: " + e.message);)";
  }
  // Lookup is an exact match on the full path with its leading slash. An unknown path answers
  // nullopt, which the Pages test expects to reach the page as a 404 for /nope.js. A hit copies
  // the stored text byte for byte.
  std::optional<fw::Bytes> get(std::string_view path) const override {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return fw::Bytes(it->second.begin(), it->second.end());
  }
  // Only "/page.html" lists a script source. Every other page, frame.html and child.html included,
  // gets an empty list.
  std::vector<std::string> script_hashes(std::string_view page) const override {
    if (page == "/page.html") return {kHashedSource};
    return {};
  }

 private:
  // Maps a request path such as "/page.css" to its file contents. It is filled once in the
  // constructor and only read afterwards.
  std::map<std::string, std::string> files_;
};

fw::Context make_context(const std::string& identifier) {
  fw::Context c;
  c.identity = {"E2E", "1.0.0", identifier};
  c.security_policy =
      "default-src 'self'; script-src 'self'; connect-src 'self' artwork:; img-src 'self' artwork:";
  c.assets = std::make_shared<TableAssets>();
  std::set<std::string> builtins{std::string(fw::kSubscribeCommand),
                                 std::string(fw::kUnsubscribeCommand)};
  c.permissions.commands_by_label = {{"glorn", builtins}, {"settings", builtins}};
  return c;
}

// Records what the framework's callbacks saw so tests can check it afterwards. Callbacks may run
// on the UI thread or on workers, so every read and write holds mu. last_scheme is overwritten by
// each scheme request and keeps only the newest one.
struct Observed {
  std::mutex mu;
  std::vector<fw::SecondInstance> launches;
  std::vector<std::string> tray_choices;
  fw::SchemeRequest last_scheme;
};

// Set in main before RUN_ALL_TESTS. g_app points at the App held on main's stack, so it stays
// valid for every test. g_identifier carries the process id, which keeps concurrent runs from
// sharing one single-instance identity.
fw::App* g_app = nullptr;
Observed* g_seen = nullptr;
std::string g_identifier;
std::filesystem::path g_instance_dir;

// Runs body as the body of a script in the labelled window, so bodies may use await and must
// return their value. A failure is recorded as a non-fatal expectation and yields a default Json,
// so the test's later field comparisons fail instead of the test stopping.
Json eval(const std::string& label, const std::string& body,
          std::chrono::milliseconds timeout = 10s) {
  auto r = fw::testing::evaluate(*g_app, label, body, timeout);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Json();
}

// Polls condition, coerced to a boolean by !!, until it is true or timeout passes. Each poll may
// take up to 2s, and failed evaluations, such as during a page load, are simply retried. Between
// polls the loop runs for 50ms with a never-true predicate, so loads and events keep progressing.
// Example: with instant failures and the 20s default, there are about 400 polls.
bool wait_for(const std::string& label, const std::string& condition,
              std::chrono::milliseconds timeout = 20s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = fw::testing::evaluate(*g_app, label, "return !!(" + condition + ");", 2s);
    if (r.ok() && *r == true) return true;
    fw::testing::run_until(
        *g_app, [] { return false; }, 50ms);
  }
  return false;
}

// This process's WebKit web processes (children named WebKitWebProcess, cut to 15 characters).
std::set<pid_t> web_processes() {
  // Reads /proc/<pid>/stat for each numeric entry. The name lies between the first '(' and the
  // last ')', and rfind is used because a name may itself contain ')'. The state letter and parent
  // id follow the ')'. Zombies are skipped, so a killed process that is not yet reaped is not
  // counted. Unreadable entries give empty text and are skipped; directory errors go to ec and end
  // the scan quietly.
  std::set<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == getpid() && state != 'Z' &&
        text.compare(open + 1, close - open - 1, "WebKitWebProces") == 0)
      out.insert(std::stoi(name));
  }
  return out;
}

// Takes argv by value because posix_spawnp needs non-const char pointers; the pointers from data()
// stay valid while argv lives. The program is searched on PATH and inherits environ. The result is
// -1 if spawning fails, and the caller must reap the child with waitpid.
pid_t spawn(std::vector<std::string> argv) {
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) return -1;
  return pid;
}

// Runs the application's loop on this thread for exactly d, never stopping early. Tests use it to
// let pending deliveries happen before checking that nothing more arrived. The tests drive the
// loop this way because app.run is called only by the last test.
void pump(std::chrono::milliseconds d) {
  fw::testing::run_until(
      *g_app, [] { return false; }, d);
}

// Creates the three windows the tests use, in order. The first failure's status is returned and
// ends the build in main. glorn is the overlay: transparent, undecorated, kept above, unfocused
// and left out of the taskbar. The OverlayWindow tests check these properties on the X server.
fw::Status setup(fw::App& app) {
  fw::WindowOptions glorn;
  glorn.label = "glorn";
  glorn.url = "page.html";
  glorn.title = "fw-e2e-glorn";
  glorn.inner_size = {480, 240};
  glorn.resizable = false;
  glorn.decorations = false;
  glorn.transparent = true;
  glorn.always_on_top = true;
  glorn.focused = false;
  glorn.skip_taskbar = true;
  glorn.shadow = false;
  // glorn is then moved to (700,0), and the result of the move is ignored. With a 480-wide window,
  // the screenshot pixel at root (710,5) is window point (10,5). That point lies above the pill,
  // which starts 40px down, so it must show the desktop colour.
  if (auto w = app.create_window(glorn); !w) return w.status();
  (void)app.window("glorn")->set_position({700, 0});

  fw::WindowOptions settings;
  settings.label = "settings";
  settings.url = "page.html#general";
  // The "#general" fragment lets the Navigation test see that the same document, fragment
  // included, is still loaded after a refused navigation.
  settings.title = "fw-e2e-settings";
  settings.inner_size = {400, 300};
  settings.centered = true;
  if (auto w = app.create_window(settings); !w) return w.status();

  // other copies settings, so it keeps the 400x300 size. It loads frame.html and is left out of
  // allow_commands_from in main.
  fw::WindowOptions other = settings;
  other.label = "other";
  other.url = "frame.html";
  other.title = "fw-e2e-other";
  other.centered = false;
  if (auto w = app.create_window(other); !w) return w.status();
  return fw::Status::success();
}

// Returns true when it takes the command, whether it answers now, later or never ("drop"). It
// returns false for names it does not know, which the Commands test expects to surface as "command
// `nope` not found". Reply is copied into detached threads, so an answer may come after this
// function has returned.
bool handle_command(const fw::Invocation& call, fw::Reply reply) {
  if (call.command == "echo") {
    reply.ok(Json{{"args", call.args}, {"label", call.window_label}});
  } else if (call.command == "fail") {
    reply.error("it failed");
  } else if (call.command == "late") {
    // Remembers the calling thread's id and answers 50ms later from a new thread. The test expects
    // "from a worker", which confirms the answer came from off that thread.
    auto ui = std::this_thread::get_id();
    std::thread([reply, ui] {
      std::this_thread::sleep_for(50ms);
      reply.ok(std::this_thread::get_id() != ui ? "from a worker" : "from the UI thread");
    }).detach();
  } else if (call.command == "slow") {
    // Both arguments are required; if either is missing or mistyped the call is answered "bad".
    // The comma expression then still returns true. The reload test uses ms values of 300 and 600
    // so that the old page's answer arrives while the new page's call is still pending.
    auto ms = fw::arg<std::int64_t>(call, "ms");
    auto value = fw::arg<Json>(call, "value");
    if (!ms || !value) return reply.error("bad"), true;
    std::thread([reply, ms = *ms, value = *value] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      reply.ok(value);
    }).detach();
  } else if (call.command == "num") {
    // A failed conversion forwards the framework's own message, which the test expects to name the
    // argument, the command and both types. Example: n = 21 is answered with 42.0.
    auto n = fw::arg<double>(call, "n");
    if (!n) {
      reply.error(n.error());
    } else {
      reply.ok(*n * 2);
    }
  } else if (call.command == "drop") {
    // Returns without answering: the framework must not leave the page waiting.
  } else {
    return false;
  }
  return true;
}

// Handles every artwork: request. The request is recorded under the lock before any answer, so the
// Schemes test can check it once its fetches settle. Both kinds of response carry the cache and
// CORS headers. "/42" is answered 20ms later from a detached thread with the body "pic"; every
// other path gets a 404 with an empty body.
void serve_artwork(const fw::SchemeRequest& req, fw::SchemeResponder responder) {
  {
    std::lock_guard lock(g_seen->mu);
    g_seen->last_scheme = req;
  }
  fw::SchemeResponse r;
  r.headers = {{"Cache-Control", "max-age=31536000"}, {"Access-Control-Allow-Origin", "*"}};
  if (req.path == "/42") {
    r.headers.emplace_back("Content-Type", "image/png");
    r.headers.emplace_back("X-Bad", "line\r\nbreak");  // must be left out, not crash
    r.body = {'p', 'i', 'c'};
    // Answered later, from another thread.
    std::thread([responder, r] {
      std::this_thread::sleep_for(20ms);
      responder.respond(r);
    }).detach();
    return;
  }
  r.status = 404;
  responder.respond(r);
}

// ---- the tests

TEST(Pages, ServedFromTheTableUnderThePolicy) {
  // Waits for both the module script and the host object, so the page's scripts have run before
  // the checks below.
  ASSERT_TRUE(wait_for("glorn", "window.moduleRan && window.__host"));
  // The violation listener is registered only now, after load, so the earlier refusal of the
  // unlisted inline script is not in the list. The 30s limit leaves room for the in-page wait of
  // up to 10s for the connect-src event.
  auto r = eval("glorn", R"(
    let violated = [];
    document.addEventListener("securitypolicyviolation", (e) => violated.push(e.effectiveDirective));
    let outside = "fetched";
    try { await fetch("http://127.0.0.1:9/"); } catch (e) { outside = "refused"; }
    const missing = (await fetch("/nope.js")).status;
    const own = await (await fetch("/page.js")).text();
    // The violation's event is queued as a task of its own: on a busy machine it can come well
    // after the refused fetch has settled.
    for (const end = Date.now() + 10000; violated.length === 0 && Date.now() < end; )
      await new Promise((r) => setTimeout(r, 20));
    return { hashed: window.hashed === true, unlisted: window.unlisted === undefined,
             outside, violated, missing, own };)",
                30s);
  EXPECT_EQ(r["hashed"], true) << "an inline script whose hash the table lists runs";
  EXPECT_EQ(r["unlisted"], true) << "an inline script without a listed hash is refused";
  EXPECT_EQ(r["outside"], "refused");
  EXPECT_EQ(r["violated"], Json::array({"connect-src"}));
  EXPECT_EQ(r["missing"], 404);
  EXPECT_EQ(r["own"], "window.moduleRan = true;");
}

TEST(Commands, AnswersErrorsLateAnswersAndFrameworkErrors) {
  ASSERT_TRUE(wait_for("glorn", "window.__host"));
  // tricky mixes a closing script tag, U+2028, both quote kinds and template syntax, to check that
  // arguments and answers pass through unchanged. deep nests 200 arrays, past the 128-level limit
  // the expected error names.
  auto r = eval("glorn", R"(
    const h = window.__host, r = {};
    const tricky = "</script>\u2028'\"${x}`";
    r.echo = await h.call("echo", { text: tricky, list: [1, null] });
    r.trickyBack = r.echo.args.text === tricky;
    r.noArgs = await h.call("echo");
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
    r.fail = await settle(h.call("fail"));
    r.late = await settle(h.call("late"));
    r.unknown = await settle(h.call("nope"));
    r.badArg = await settle(h.call("num", { n: "x" }));
    r.goodArg = await settle(h.call("num", { n: 21 }));
    r.dropped = await settle(h.call("drop"));
    let deep = [];
    for (let i = 0; i < 200; ++i) deep = [deep];
    r.deep = await settle(h.call("echo", { deep }));
    r.frozen = Object.isFrozen(h);
    return r;)");
  EXPECT_EQ(r["echo"]["label"], "glorn");
  EXPECT_EQ(r["echo"]["args"]["list"], Json::array({1, nullptr}));
  EXPECT_EQ(r["trickyBack"], true) << "answers travel as data, unchanged";
  EXPECT_EQ(r["noArgs"]["args"], Json::object());
  EXPECT_EQ(r["fail"], Json({{"error", "it failed"}}));
  EXPECT_EQ(r["late"], Json({{"ok", "from a worker"}}));
  // "nope" reaches handle_command, which returns false for it.
  EXPECT_EQ(r["unknown"], Json({{"error", "command `nope` not found"}}));
  EXPECT_EQ(r["badArg"], Json({{"error",
                                "invalid args `n` for command `num`: expected a number, "
                                "found a string"}}));
  EXPECT_EQ(r["goodArg"], Json({{"ok", 42.0}}));
  EXPECT_EQ(r["dropped"], Json({{"error", "command `drop` ended without an answer"}}));
  EXPECT_EQ(r["deep"],
            Json({{"error", "invalid args for command `echo`: nested deeper than 128 levels"}}))
      << "a call too deep to read whole is still answered";
  EXPECT_EQ(r["frozen"], true);
}

// Template for subscribing in a page: %TARGET% is replaced by a JavaScript object literal. Each
// delivery appends [event, id, payload] to window.got, and the script returns the subscription's
// id, which the tests compare against delivered ids.
const char kSubscribe[] = R"(
  window.got = [];
  const handler = __host.registerCallback((e) => got.push([e.event, e.id, e.payload]));
  const target = %TARGET%;
  return await __host.call("host|subscribe", { event: "ping", target, handler });)";

// Replaces the first placeholder; 8 is the length of "%TARGET%". The placeholder must be present,
// because find would otherwise give npos and replace would throw out_of_range.
std::string subscribe_script(const std::string& target) {
  std::string s = kSubscribe;
  s.replace(s.find("%TARGET%"), 8, target);
  return s;
}

TEST(Events, EmitToReachesOnlyTheLabelledWindow) {
  ASSERT_TRUE(wait_for("glorn", "window.__host"));
  ASSERT_TRUE(wait_for("settings", "window.__host"));
  // glorn listens for any target. The picky listener, also in glorn, asks only for events aimed at
  // "settings". Since emit_to("settings") reaches only the settings window, picky's entry never
  // appears in glorn's got.
  auto glorn_id = eval("glorn", subscribe_script(R"({ kind: "Any" })"));
  // A second listener in the same page that only wants events addressed to "settings".
  auto picky = eval("glorn", R"(
    const handler = __host.registerCallback((e) => got.push(["picky", e.id, e.payload]));
    return await __host.call("host|subscribe",
      { event: "ping", target: { kind: "AnyLabel", label: "settings" }, handler });)");
  auto settings_id = eval("settings", subscribe_script(R"({ kind: "Any" })"));
  ASSERT_TRUE(glorn_id.is_number() && picky.is_number() && settings_id.is_number());

  // From another thread, as the application's core does.
  std::thread([] { (void)g_app->emit_to("settings", "ping", Json{{"n", 1}}); }).join();
  ASSERT_TRUE(wait_for("settings", "window.got.length === 1"));
  EXPECT_EQ(eval("settings", "return got;"),
            Json::array({Json::array({"ping", settings_id, {{"n", 1}}})}));
  (void)g_app->emit_to("glorn", "ping", Json("two"));
  ASSERT_TRUE(wait_for("glorn", "window.got.length >= 1"));
  // The extra 100ms gives any wrongly routed delivery time to arrive before the exact contents are
  // compared.
  pump(100ms);
  EXPECT_EQ(eval("glorn", "return got;"), Json::array({Json::array({"ping", glorn_id, "two"})}));
  EXPECT_EQ(eval("settings", "return got.length;"), 1);

  // After unsubscribing, nothing more arrives.
  eval("settings",
       "__host.dropListener('ping', " + settings_id.dump() +
           "); return await __host.call('host|unsubscribe', { event: 'ping', eventId: " +
           settings_id.dump() + " });");
  (void)g_app->emit("ping", Json(3));
  // The id is dropped in the page and unsubscribed at the host; then emit sends to every window.
  // glorn's second entry shows the event went out, while settings must stay at one entry.
  ASSERT_TRUE(wait_for("glorn", "window.got.length === 2"));
  pump(100ms);
  EXPECT_EQ(eval("settings", "return got.length;"), 1);
}

TEST(Events, AnswersForAReplacedDocumentNeverReachTheNextOne) {
  // Call ids restart with every document: an answer meant for the old page would otherwise
  // settle the new page's call of the same id.
  ASSERT_TRUE(wait_for("settings", "window.__host"));
  // Starts from a freshly loaded document, so the slow call below is the first call of its
  // document, as is the new page's call after the second reload.
  eval("settings", "location.reload(); return null;");
  pump(200ms);
  ASSERT_TRUE(wait_for("settings", "window.__host && window.moduleRan"));
  eval("settings", R"(
    __host.call("slow", { ms: 300, value: "old" });
    location.reload();
    return null;)");
  pump(100ms);
  ASSERT_TRUE(wait_for("settings", "window.__host && window.moduleRan"));
  // This call takes 600ms, so the old page's answer, due at about 300ms, arrives while it is still
  // pending. It must not settle the call with "old".
  auto r = eval("settings", R"(return await __host.call("slow", { ms: 600, value: "new" });)");
  EXPECT_EQ(r, "new");
}

TEST(Schemes, CustomSchemeAnswersWithHeadersAnd404) {
  ASSERT_TRUE(wait_for("glorn", "window.__host"));
  // schemeUrl builds the artwork URL for "42". The fetch of /7 starts only after the first fetch
  // settles, so last_scheme holds that request.
  auto r = eval("glorn", R"(
    const a = await fetch(window.__host.schemeUrl("42", "artwork"));
    const b = await fetch("artwork://localhost/7");
    return { status: a.status, type: a.headers.get("content-type"),
             cache: a.headers.get("cache-control"), bad: a.headers.get("x-bad"),
             body: await a.text(), missing: b.status, missingBody: await b.text() };)");
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["type"], "image/png");
  EXPECT_EQ(r["cache"], "max-age=31536000");
  EXPECT_EQ(r["bad"], nullptr);
  EXPECT_EQ(r["body"], "pic");
  EXPECT_EQ(r["missing"], 404);
  EXPECT_EQ(r["missingBody"], "");
  std::lock_guard lock(g_seen->mu);
  EXPECT_EQ(g_seen->last_scheme.scheme, "artwork");
  EXPECT_EQ(g_seen->last_scheme.path, "/7");
  EXPECT_EQ(g_seen->last_scheme.method, "GET");
  EXPECT_EQ(g_seen->last_scheme.window_label, "glorn");
}

TEST(Permissions, OtherWindowsAndSubFramesAreRefused) {
  // Also waits for the iframe's script to have stored its promise, so child.result exists below.
  ASSERT_TRUE(
      wait_for("other", "window.__host && document.querySelector('iframe').contentWindow.result"));
  // other has no permitted commands at all. Both the builtin subscribe and the application's own
  // echo are refused, the iframe gets no __host, and its direct post is refused too.
  auto r = eval("other", R"(
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
    const handler = __host.registerCallback(() => {});
    const child = document.querySelector("iframe").contentWindow;
    return {
      subscribe: await settle(__host.call("host|subscribe",
                                          { event: "ping", target: { kind: "Any" }, handler })),
      own: await settle(__host.call("echo")),
      childHost: typeof child.__host,
      child: await child.result,
    };)");
  EXPECT_EQ(r["subscribe"], Json({{"error", "command `host|subscribe` not allowed here"}}));
  EXPECT_EQ(r["own"], Json({{"error", "command `echo` not allowed here"}}));
  EXPECT_EQ(r["childHost"], "undefined");
  EXPECT_EQ(r["child"], "refused: command `echo` not allowed here");
}

TEST(Navigation, OtherOriginsAndNewWindowsAreRefused) {
  ASSERT_TRUE(wait_for("settings", "window.__host"));
  // The marker is set before the navigation is attempted; if it survives, the document was never
  // replaced.
  eval("settings", "window.marker = 1; location.href = 'https://example.invalid/'; return null;");
  pump(300ms);
  auto r = eval("settings", R"(
    return { marker: window.marker, href: location.href,
             opened: window.open("orvane://localhost/page.html") === null };)");
  EXPECT_EQ(r["marker"], 1) << "the page must not have been replaced";
  EXPECT_EQ(r["href"], "orvane://localhost/page.html#general");
  EXPECT_EQ(r["opened"], true);
}

// Runs the demo (a transparent window) until its window exists and answers what it wrote to
// standard error.
std::string demo_errors(const char* demo, const std::filesystem::path& log) {
  // sh runs the demo with exec, so pid is the demo itself and SIGTERM reaches it. The demo's path
  // arrives as $0 and the log path as $1, and stderr goes to the log.
  pid_t pid = spawn({"sh", "-c", "exec \"$0\" 2>\"$1\"", demo, log.string()});
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(fw::testing::run_until(
      *g_app, [] { return fw_probe::window_facts("demo").has_value(); }, 20s));
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  // Waits for the demo's window to disappear, so a later run's check for a window titled "demo"
  // does not see this one.
  fw::testing::run_until(
      *g_app, [] { return !fw_probe::window_facts("demo").has_value(); }, 5s);
  std::ifstream in(log);
  return {std::istreambuf_iterator<char>(in), {}};
}

// On a display without a compositing manager a transparent window is a black box; the program
// says so once at start, and says nothing where a compositor runs.
TEST(OverlayWindow, SaysWhenTheDisplayCannotShowItsTransparency) {
  const char* demo = std::getenv("FW_DEMO");
  const char* dir = std::getenv("FW_SHOT_DIR");
  ASSERT_TRUE(demo && dir) << "FW_DEMO and FW_SHOT_DIR name the demo and a folder of the build";
  std::filesystem::create_directories(dir);
  // Matched anywhere in the log. Equal results from find and rfind mean the line appears exactly
  // once.
  const std::string line =
      ": no compositing manager on this display: the transparent window `demo` will show as a "
      "black box\n";

  std::string bare = demo_errors(demo, std::filesystem::path(dir) / "demo-without-compositor.log");
  EXPECT_NE(bare.find(line), std::string::npos) << bare;
  EXPECT_EQ(bare.find(line), bare.rfind(line)) << "said once: " << bare;

  // With xcompmgr running, the demo's log must not mention compositing at all. xwininfo shows the
  // compositor's window once it has taken the display.
  pid_t compositor = spawn({"xcompmgr"});
  ASSERT_GT(compositor, 0);
  // The compositor's own window appears once it has taken the display.
  EXPECT_TRUE(fw::testing::run_until(
      *g_app, [] { return std::system("xwininfo -root -tree | grep -q '\"xcompmgr\"'") == 0; },
      10s));
  std::string composited =
      demo_errors(demo, std::filesystem::path(dir) / "demo-with-compositor.log");
  kill(compositor, SIGTERM);
  waitpid(compositor, nullptr, 0);
  EXPECT_EQ(composited.find("compositing"), std::string::npos) << composited;
}

TEST(OverlayWindow, KeepAboveUndecoratedTransparentAndClickThrough) {
  ASSERT_TRUE(wait_for("glorn", "window.moduleRan"));
  // Window properties read from the X server: depth 32 means an RGBA visual. A positive count of
  // input rectangles means the window receives clicks.
  auto facts = fw_probe::window_facts("fw-e2e-glorn");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->depth, 32) << "an RGBA visual";
  EXPECT_TRUE(facts->keep_above);
  EXPECT_TRUE(facts->skip_taskbar);
  EXPECT_TRUE(facts->undecorated);
  EXPECT_EQ(facts->width, 480);
  EXPECT_EQ(facts->height, 240);
  EXPECT_GT(facts->input_rectangles, 0);

  auto glorn = g_app->window("glorn");
  ASSERT_TRUE(glorn);
  // Called from another thread. After the loop runs, the input shape is expected to be empty, so
  // clicks pass through; turning it back off restores the rectangles.
  std::thread([&] { (void)glorn->set_ignore_cursor_events(true); }).join();
  pump(100ms);
  EXPECT_EQ(fw_probe::window_facts("fw-e2e-glorn")->input_rectangles, 0);
  ASSERT_TRUE(glorn->set_ignore_cursor_events(false));
  pump(100ms);
  EXPECT_GT(fw_probe::window_facts("fw-e2e-glorn")->input_rectangles, 0);
  EXPECT_TRUE(glorn->is_visible());
  EXPECT_EQ(glorn->scale_factor(), 1.0);

  // Pictures for people: the overlay and the demo window over a coloured desktop, drawn by a
  // compositor so that transparent pixels show what lies below.
  const char* dir = std::getenv("FW_SHOT_DIR");
  // The screenshot part is skipped when no folder is given or the root cannot be painted the test
  // colour.
  if (!dir || !fw_probe::paint_root(0x2a7ab0)) return;
  pid_t compositor = spawn({"xcompmgr"});
  ASSERT_GT(compositor, 0) << "xcompmgr is needed for the pictures";
  pid_t demo = 0;
  if (const char* path = std::getenv("FW_DEMO")) demo = spawn({path});
  fw::testing::run_until(
      *g_app, [&] { return demo <= 0 || fw_probe::window_facts("demo").has_value(); }, 10s);
  pump(2500ms);
  auto shot = std::filesystem::path(dir) / "overlay-and-demo-windows.png";
  // Captures the root window, then prints the hex value of the single pixel at (710,5). Only its
  // first six characters, the colour without any alpha, are compared.
  std::string cmd = "import -window root " + shot.string() + " && convert " + shot.string() +
                    " -crop 1x1+710+5 -format '%[hex:p{0,0}]' info:";
  std::string corner;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[64] = {};
    if (fgets(buf, sizeof buf, p)) corner = buf;
    pclose(p);
  }
  // The demo and compositor are stopped and reaped before the check, so a failure does not leave
  // them running. pids of zero or below were never started.
  for (pid_t pid : {demo, compositor}) {
    if (pid <= 0) continue;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  // A transparent corner of the overlay shows the desktop's colour.
  EXPECT_EQ(corner.substr(0, 6), "2A7AB0") << "see " << shot;
}

TEST(OverlayWindow, NeverTakesTheKeyboardFocus) {
  ASSERT_TRUE(wait_for("glorn", "window.moduleRan"));
  auto glorn = fw_probe::window_facts("fw-e2e-glorn");
  auto settings = fw_probe::window_facts("fw-e2e-settings");
  ASSERT_TRUE(glorn && settings);
  EXPECT_FALSE(glorn->input_hint);
  EXPECT_FALSE(glorn->take_focus);
  EXPECT_TRUE(glorn->delete_window) << "the other protocols stay";
  EXPECT_TRUE(settings->input_hint) << "an ordinary window still takes the focus";
  EXPECT_TRUE(settings->take_focus);

  // Runs the loop until the focused window has the title, or until the time is up. The inner
  // lambda refers to title, which is safe because run_until returns before focus_is does.
  auto focus_is = [](const std::string& title, std::chrono::milliseconds within) {
    return fw::testing::run_until(
        *g_app, [&] { return fw_probe::focused_title() == title; }, within);
  };
  // Focus is first placed on other, so any move to glorn afterwards would be visible.
  ASSERT_TRUE(fw_probe::give_focus("fw-e2e-other"));
  ASSERT_TRUE(focus_is("fw-e2e-other", 5s));
  // What a window manager sends when the overlay is clicked: the focus stays where it was.
  ASSERT_TRUE(fw_probe::offer_take_focus("fw-e2e-glorn"));
  EXPECT_FALSE(focus_is("fw-e2e-glorn", 1s));
  EXPECT_EQ(fw_probe::focused_title(), "fw-e2e-other");
  // The same message does move the focus to a window that takes it.
  ASSERT_TRUE(fw_probe::offer_take_focus("fw-e2e-settings"));
  EXPECT_TRUE(focus_is("fw-e2e-settings", 5s));
}

TEST(SingleInstance, SecondLaunchHandsItsArgumentsOverAndExitsZero) {
  // The child is this same test binary. main sends "--second-instance" to second_instance before
  // gtest reads the arguments, and the two extra arguments must arrive untouched.
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> argv{self,   "--second-instance", g_identifier, g_instance_dir.string(),
                                "open", "--tab=hooks"};
  pid_t pid = spawn(argv);
  ASSERT_GT(pid, 0);
  int status = -1;
  bool exited = false;
  // Reaping with WNOHANG inside the loop lets the first instance keep serving the hand-over while
  // the child runs. The test waits for both the child's exit and the recorded launch.
  fw::testing::run_until(
      *g_app,
      [&] {
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        std::lock_guard lock(g_seen->mu);
        return exited && !g_seen->launches.empty();
      },
      20s);
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::lock_guard lock(g_seen->mu);
  ASSERT_EQ(g_seen->launches.size(), 1u);
  // The recorded arguments are the child's full argv, its own path included.
  EXPECT_EQ(g_seen->launches[0].argv, std::vector<std::string>(argv.begin(), argv.end()));
  EXPECT_FALSE(g_seen->launches[0].cwd.empty());
}

// Runs after the hand-over case: once the guard is given up, the next launch runs as the
// instance itself (the updater relies on this before an installer starts the new version).
TEST(SingleInstance, AfterCleanupTheNextLaunchRunsOnItsOwn) {
  // Gives up the single-instance guard, so the child below builds its own App. second_instance
  // returns 3 in that case.
  g_app->cleanup_before_exit();
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  pid_t pid = spawn({self, "--second-instance", g_identifier, g_instance_dir.string()});
  ASSERT_GT(pid, 0);
  int status = -1;
  bool exited = false;
  // Once exited is true the assignment is skipped, so the child is never waited on twice.
  fw::testing::run_until(
      *g_app, [&] { return exited || (exited = waitpid(pid, &status, WNOHANG) == pid); }, 20s);
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "it was handed over: " << status;
}

TEST(Tray, MenuSeamListsAndActivatesItems) {
  fw::TrayOptions tray;
  tray.id = "e2e";
  tray.tooltip = "E2E";
  // 16 x 16 pixels of 4 bytes each: 1024 bytes of 0xff.
  tray.icon = fw::Icon{fw::Bytes(16 * 16 * 4, 0xff), 16, 16};
  tray.menu = {fw::MenuItem::item("title", "E2E", false), fw::MenuItem::make_separator(),
               fw::MenuItem::item("settings", "Settings\u2026"),
               fw::MenuItem::item("quit", "Quit")};
  // Records the id of each activated item. The check expects it to run on the UI thread even when
  // activated through the testing helper.
  tray.on_menu = [](fw::App& app, const std::string& id) {
    EXPECT_TRUE(app.on_ui_thread());
    std::lock_guard lock(g_seen->mu);
    g_seen->tray_choices.push_back(id);
  };
  ASSERT_TRUE(g_app->add_tray(tray));
  EXPECT_FALSE(g_app->add_tray(tray)) << "one tray per id";

  auto menu = fw::testing::tray_menu(*g_app, "e2e");
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 4u);
  EXPECT_TRUE((*menu)[1].separator);
  EXPECT_EQ((*menu)[2].text, "Settings\u2026");
  EXPECT_TRUE(fw::testing::activate_tray_item(*g_app, "e2e", "settings"));
  // Items are activated by id only. A disabled item, an item's text instead of its id, and an
  // unknown tray all report false, leaving only "settings" recorded.
  EXPECT_FALSE(fw::testing::activate_tray_item(*g_app, "e2e", "title")) << "a disabled heading";
  EXPECT_FALSE(fw::testing::activate_tray_item(*g_app, "e2e", "Settings"));
  EXPECT_FALSE(fw::testing::activate_tray_item(*g_app, "nope", "quit"));
  std::lock_guard lock(g_seen->mu);
  EXPECT_EQ(g_seen->tray_choices, std::vector<std::string>{"settings"});
}

// Another user made the icon's usual folder in a shared runtime folder (1777), with the icon's
// name a link to a file of ours: the file stays as it was, and the icon is written to, and
// shown from, a folder of this user's alone.
TEST(Tray, IconNeverGoesThroughAnotherUsersFolder) {
  namespace fs = std::filesystem;
  // Builds a fake runtime folder: run is world-writable with the sticky bit, and inside it the
  // icon's usual folder exists already, world-writable, holding a link named like an icon that
  // points at victim.
  const fs::path root = fs::temp_directory_path() / (g_identifier + "-shared");
  const fs::path shared = root / "run";
  const fs::path planted = shared / (g_identifier + "-tray");
  fs::create_directories(planted);
  fs::permissions(shared, fs::perms(01777));
  fs::permissions(planted, fs::perms(0777));
  std::ofstream(root / "victim") << "precious";
  fs::create_symlink(root / "victim", planted / "tray-planted.png");
  if (geteuid() == 0) {
    // As far as a test can: the planted folder and link belong to another user.
    ASSERT_EQ(lchown(planted.c_str(), 65534, 65534), 0);
    ASSERT_EQ(lchown((planted / "tray-planted.png").c_str(), 65534, 65534), 0);
  }
  // XDG_RUNTIME_DIR points at the fake folder only while add_tray runs. The old value is copied
  // first, because setenv may invalidate the pointer getenv returned; it is unset afterwards if it
  // was unset before.
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string restore = old_runtime ? old_runtime : "";
  setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
  fw::TrayOptions tray;
  tray.id = "planted";
  tray.tooltip = "E2E";
  tray.icon = fw::Icon{fw::Bytes(16 * 16 * 4, 0x80), 16, 16};
  tray.menu = {fw::MenuItem::item("quit", "Quit")};
  const bool added = g_app->add_tray(tray).ok();
  if (old_runtime) {
    setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_TRUE(added);

  std::ifstream victim(root / "victim", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious");
  auto icon = fw::testing::tray_icon_file(*g_app, "planted");
  ASSERT_TRUE(icon) << "the icon is still shown";
  // The icon lies one folder below "<identifier>-<uid>" in the shared folder, which must be a real
  // folder, not a link, owned by this user, with no group or other permission bits.
  EXPECT_EQ(icon->parent_path().parent_path(),
            shared / (g_identifier + "-" + std::to_string(getuid())));
  struct stat folder {};
  ASSERT_EQ(lstat(icon->parent_path().c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_uid, getuid());
  EXPECT_EQ(folder.st_mode & 077, 0u);
  std::ifstream png(*icon, std::ios::binary);
  std::string head(8, '\0');
  png.read(head.data(), 8);
  // The eight-byte PNG signature shows a PNG file was written.
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
  std::error_code ec;
  fs::remove_all(root, ec);
}

// A page whose web process dies comes back by reloading, a few times in a while; past the limit
// its window closes rather than stay open and blank, and the next window of that label is a
// fresh one that works.
TEST(Recovery, AWebProcessThatKeepsDyingClosesItsWindow) {
  // others holds the web processes that existed before this window, so its own process is the one
  // new child not in the set.
  fw::WindowOptions o;
  o.label = "brittle";
  o.url = "page.html";
  o.title = "fw-e2e-brittle";
  o.inner_size = {300, 200};
  auto others = web_processes();
  ASSERT_TRUE(g_app->create_window(o));
  ASSERT_TRUE(wait_for("brittle", "window.hashed"));
  // Each pass waits for exactly one new web process, kills it, and adds it to others, so the next
  // pass finds its replacement. After deaths 1 to 3 the page is expected to reload; after the 4th
  // the window is expected to close.
  for (int death = 1; death <= 4; ++death) {
    SCOPED_TRACE("death " + std::to_string(death));
    std::set<pid_t> own;
    fw::testing::run_until(
        *g_app,
        [&] {
          own.clear();
          for (pid_t p : web_processes())
            if (!others.count(p)) own.insert(p);
          return own.size() == 1;
        },
        10s);
    ASSERT_EQ(own.size(), 1u) << "the window's own web process";
    ASSERT_EQ(::kill(*own.begin(), SIGKILL), 0);
    others.insert(*own.begin());
    if (death < 4) {
      // Reloaded in a new web process: the page's script ran again.
      ASSERT_TRUE(wait_for("brittle", "window.hashed")) << "not reloaded";
      EXPECT_TRUE(g_app->window("brittle"));
    }
  }
  EXPECT_TRUE(fw::testing::run_until(
      *g_app, [] { return !g_app->window("brittle"); }, 10s))
      << "a window past the limit stays open, blank";

  // It stays open: the framework has no way to close a window but the user's.
  ASSERT_TRUE(g_app->create_window(o));
  EXPECT_TRUE(wait_for("brittle", "window.hashed")) << "the next window is not a working one";
}

TEST(App, ManagedStateDispatchAndDuplicateLabels) {
  struct Counter {
    int n = 0;
  };
  // Managed state is keyed by type: nothing exists before manage, and a second registration of the
  // same type is refused.
  EXPECT_EQ(g_app->state<Counter>(), nullptr);
  EXPECT_TRUE(g_app->manage(std::make_shared<Counter>()));
  EXPECT_FALSE(g_app->manage(std::make_shared<Counter>())) << "registered once";
  auto counter = g_app->state<Counter>();
  ASSERT_NE(counter, nullptr);

  std::atomic<bool> on_ui{false};
  std::thread([&] {
    // Posted from another thread; the closure runs once the test drives the loop. on_ui records
    // where it ran.
    EXPECT_TRUE(g_app->dispatch([&, counter] {
      on_ui = g_app->on_ui_thread();
      counter->n++;
    }));
  }).join();
  fw::testing::run_until(
      *g_app, [&] { return counter->n == 1; }, 5s);
  EXPECT_TRUE(on_ui);

  fw::WindowOptions dup;
  dup.label = "glorn";
  // "glorn" already exists, so a second window with that label is refused.
  EXPECT_FALSE(g_app->create_window(dup));
  EXPECT_FALSE(g_app->window("missing"));
  EXPECT_FALSE(g_app->window("missing").has_value());
}

// Last, because it ends the loop for good.
TEST(Loop, ExitEndsRunWithItsCodeAndRefusesLaterPosts) {
  // exit is requested from another thread before run starts. run must then report exit_requested
  // and exit, both with code 7, on the UI thread, and return 7. Afterwards dispatch and emit_to
  // refuse, and the posted closure never runs.
  std::vector<std::pair<fw::RunEventKind, int>> events;
  std::thread([] { g_app->exit(7); }).join();
  int code = g_app->run([&](fw::App& app, const fw::RunEvent& e) {
    EXPECT_TRUE(app.on_ui_thread());
    events.emplace_back(e.kind, e.code);
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(events, (std::vector<std::pair<fw::RunEventKind, int>>{
                        {fw::RunEventKind::exit_requested, 7}, {fw::RunEventKind::exit, 7}}));
  bool ran = false;
  EXPECT_FALSE(g_app->dispatch([&] { ran = true; }));
  EXPECT_FALSE(g_app->emit_to("glorn", "ping", Json(1)));
  EXPECT_FALSE(ran);
}

// Expected layout: self, "--second-instance", identifier, fallback folder, then any extra
// arguments; with fewer than 4 it returns 2. The full argv goes to the builder so the running
// instance receives it unchanged. It returns 3 if this process built its own App, or 4 if building
// failed.
int second_instance(int argc, char** argv) {
  if (argc < 4) return 2;
  fw::Builder b;
  fw::SingleInstanceOptions single;
  single.fallback_dir = argv[3];
  b.single_instance(single).args(std::vector<std::string>(argv, argv + argc));
  auto app = b.build(make_context(argv[2]));
  // Reaching this line means the hand-over did not happen.
  return app ? 3 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before InitGoogleTest, so gtest never sees the child's arguments.
  if (argc > 1 && std::string(argv[1]) == "--second-instance") return second_instance(argc, argv);
  testing::InitGoogleTest(&argc, argv);

  g_identifier = "dev.fw.e2e." + std::to_string(getpid());
  g_instance_dir = std::filesystem::temp_directory_path() / g_identifier;
  // seen lives on main's stack until the tests finish, so g_seen stays valid for every callback.
  Observed seen;
  g_seen = &seen;
  fw::Builder builder;
  fw::SingleInstanceOptions single;
  single.fallback_dir = g_instance_dir;
  single.on_second_instance = [](fw::App& app, const fw::SecondInstance& launch) {
    EXPECT_TRUE(app.on_ui_thread());
    std::lock_guard lock(g_seen->mu);
    g_seen->launches.push_back(launch);
  };
  // Only glorn and settings may send application commands; other may not.
  builder.single_instance(single)
      .register_scheme("artwork", serve_artwork)
      .on_command(handle_command)
      .allow_commands_from({"glorn", "settings"})
      .setup(setup);
  auto app = builder.build(make_context(g_identifier));
  if (!app) {
    std::fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
    return 1;
  }
  g_app = &*app;
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  // The instance folder is removed after the run, ignoring errors.
  std::filesystem::remove_all(g_instance_dir, ec);
  return rc;
}
