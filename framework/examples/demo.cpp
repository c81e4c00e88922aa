// One transparent always-on-top window on a page from an in-memory table: the page calls
// `greet`, and the native side answers and then emits `tick` to it.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "fw/fw.hpp"

namespace {

using orvane::fw::Bytes;
using orvane::fw::Json;

// Serves files from a map keyed by exact path, such as "/demo.html"; a path not in the map gets no
// bytes.
class MemoryAssets final : public orvane::fw::Assets {
 public:
  explicit MemoryAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<Bytes> get(std::string_view path) const override {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    // Each call copies the stored text into a fresh Bytes, so callers never hold a reference into
    // the map.
    return Bytes(it->second.begin(), it->second.end());
  }
  // Reports no script hashes for any path.
  std::vector<std::string> script_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> files_;
};

// Loads "/demo.js" as a module from the same origin, which the policy's 'self' allows; the inline
// style block is allowed by style-src 'unsafe-inline'.
const char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>demo</title>
<style>
  html, body { margin: 0; background: transparent; font: 15px sans-serif; }
  .pill { margin: 24px auto; width: 320px; padding: 18px 22px; border-radius: 28px;
          background: rgba(10, 10, 10, 0.92); color: #f4f4f4; }
  .pill small { color: #9a9a9a; display: block; margin-top: 6px; }
</style>
<script type="module" src="/demo.js"></script></head>
<body><div class="pill"><div id="answer">waiting…</div><small id="event">no event yet</small></div></body></html>
)";

// Subscribes to `tick` before it calls `greet`, so the listener already exists when the native
// side emits. The top-level awaits work only because the page loads this as a module.
const char kScript[] = R"(
const host = window.__host;
const handler = host.registerCallback((e) => {
  document.getElementById("event").textContent = "event " + e.event + ": " + e.payload.count;
});
await host.call("host|subscribe", { event: "tick", target: { kind: "Any" }, handler });
const answer = await host.call("greet", { name: "demo" });
document.getElementById("answer").textContent = answer;
)";

}  // namespace

int main(int argc, char** argv) {
  namespace fw = orvane::fw;
  fw::Context context;
  context.identity = {"Demo", "0.1.0", "dev.fw.demo"};
  context.security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
  context.assets = std::make_shared<MemoryAssets>(
      std::map<std::string, std::string>{{"/demo.html", kPage}, {"/demo.js", kScript}});
  // The page in window "demo" calls "host|subscribe", so that label is given the subscribe and
  // unsubscribe commands.
  context.permissions.commands_by_label["demo"] = {std::string(fw::kSubscribeCommand),
                                                   std::string(fw::kUnsubscribeCommand)};

  fw::Builder builder;
  // The command handler must capture the app before the builder has made it, so it holds this
  // placeholder, built from nullptr here and filled in after build.
  std::shared_ptr<fw::App> handle = std::make_shared<fw::App>(nullptr);
  builder.args({argv, argv + argc})
      .on_command([handle](const fw::Invocation& call, fw::Reply reply) {
        // Returns false for any other command, and true once it has replied, with an error or with
        // the greeting.
        if (call.command != "greet") return false;
        auto name = fw::arg<std::string>(call, "name");
        if (!name) {
          reply.error(name.error());
          return true;
        }
        reply.ok("hello, " + *name);
        // The event follows the answer, from another thread, once the page listens.
        handle->spawn_blocking([app = *handle]() mutable {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          (void)app.emit_to("demo", "tick", Json{{"count", 1}});
        });
        return true;
      })
      .setup([](fw::App& app) {
        fw::WindowOptions options;
        options.label = "demo";
        options.url = "demo.html";
        options.title = "demo";
        options.inner_size = {480, 240};
        options.resizable = false;
        options.decorations = false;
        options.transparent = true;
        options.always_on_top = true;
        options.focused = false;
        options.skip_taskbar = true;
        options.shadow = false;
        auto window = app.create_window(options);
        // A window that cannot be made fails setup with its error.
        if (!window) return fw::Status::failure(window.error());
        (void)window->set_position({200, 120});
        return fw::Status::success();
      });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "demo: %s\n", app.error().c_str());
    return 1;
  }
  *handle = *app;
  return app->run();
}
