/*
 * Builds the script each page runs at document start and carries messages between that page and
 * the core. The script installs a frozen window.__host that numbers calls, keeps their pending
 * promises and the event listeners, and posts JSON stamped with the token. Incoming text is read
 * by read_page_message and handed to a PageBridge's on_message. The bridge holds outgoing texts
 * while no document is ready and tags them with a document generation. Commands prefixed "host|"
 * are subscriptions handled here, and all others go to the configured command handler through a
 * Reply.
 */
#include "bridge.hpp"

#include <atomic>
#include <exception>
#include <utility>

#include "command_state.hpp"
#include "core.hpp"
#include "orvane/json/text.hpp"

namespace orvane::fw::detail {
namespace {

// Event names travel as data, but a tight alphabet keeps them usable as record keys in
// every page without surprises.
bool valid_event_name(const std::string& name) {
  // For example, "app:tick/1" passes and "a.b" fails at '.'.
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Frames other than the top window, and a second run of the script, return at once. A subscribe
// reply records its listener before resolving the promise. Events reach callbacks registered by
// id, and an exception from one callback is rethrown from a timer so the remaining listeners still
// run. The @...@ marks are filled in by page_facilities_script.
const char kFacilities[] = R"JS((function () {
  "use strict";
  if (window.top !== window || window.__host) return;
  var token = "@TOKEN@";
@CHANNEL@
  var parse = JSON.parse, stringify = JSON.stringify;
  var pending = new Map();
  var nextCall = 1;
  var callbacks = new Map();
  var nextCallback = 1;
  var listeners = {};

  function send(message) {
    message.token = token;
    return post(stringify(message));
  }
  function registerCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, function (data) {
      if (once) callbacks.delete(id);
      return fn(data);
    });
    return id;
  }
  function call(cmd, args, options) {
    if (args === undefined) args = {};
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject, cmd: cmd, args: args });
      var sent;
      try {
        sent = send({ t: "call", id: id, cmd: cmd, args: args });
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
        return;
      }
      Promise.resolve(sent).catch(function (e) {
        if (!pending.delete(id)) return;
        reject(String(e && e.message ? e.message : e));
      });
    });
  }
  function dropListener(event, eventId) {
    var list = listeners[event];
    if (!list) return;
    var i = list.findIndex(function (l) { return l.eventId === eventId; });
    if (i >= 0) list.splice(i, 1);
  }
  function schemeUrl(path, scheme) {
    if (scheme === undefined) scheme = "asset";
@SCHEME_URL@
  }
  function receive(data) {
    // WebKitGTK hands over the JSON text, WebView2 the data already parsed.
    var m = typeof data === "string" ? parse(data) : data;
    if (!m || typeof m !== "object") return;
    if (m.t === "reply") {
      var p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (!m.ok) { p.reject(m.error); return; }
      // Record the listener before anything else runs, so that an event right behind this
      // answer finds it.
      if (p.cmd === "host|subscribe" && p.args) {
        var name = p.args.event;
        (listeners[name] || (listeners[name] = [])).push({ eventId: m.value, handler: p.args.handler });
      }
      p.resolve(m.value);
    } else if (m.t === "event") {
      var list = listeners[m.event];
      if (!list) return;
      list.slice().forEach(function (l) {
        if (l.eventId !== m.eventId) return;
        var cb = callbacks.get(l.handler);
        if (!cb) return;
        try {
          cb({ event: m.event, id: m.eventId, payload: m.payload });
        } catch (e) {
          setTimeout(function () { throw e; });
        }
      });
    }
  }

  var host = { call: call, registerCallback: registerCallback, listeners: listeners,
               dropListener: dropListener, schemeUrl: schemeUrl };
  Object.defineProperty(host, "__receive", { value: receive });
  Object.freeze(host);
  Object.defineProperty(window, "__host", { value: host, writable: false, configurable: false });
@LISTEN@
  send({ t: "ready" });
})();
)JS";

// The parts of the script that differ by transport. The channel's functions are taken at
// document start, before any page script could replace them.
const char kWebKitChannel[] = R"JS(  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.host;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);)JS";
const char kWebKitSchemeUrl[] =
    R"JS(    return scheme + "://localhost/" + encodeURIComponent(path);)JS";
// WebKitGTK's native side calls __receive itself.
const char kWebKitListen[] = "";

const char kWebView2Channel[] = R"JS(  var channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var listen = channel.addEventListener.bind(channel);)JS";
const char kWebView2SchemeUrl[] =
    R"JS(    return "http://" + scheme + ".localhost/" + encodeURIComponent(path);)JS";
// The listener is in place before "ready" goes out, so the first answer cannot be missed.
const char kWebView2Listen[] = R"JS(  listen("message", function (e) { receive(e.data); });)JS";

// Replaces only the first occurrence. Each mark passed in appears exactly once in kFacilities.
void replace_mark(std::string& s, const std::string& mark, const std::string& text) {
  auto at = s.find(mark);
  s.replace(at, mark.size(), text);
}

}  // namespace

// One transport picks all three pieces together. The token is placed unchanged inside a script
// string literal, which the hex digits of random_token fit.
std::string page_facilities_script(const std::string& token, PageTransport transport) {
  bool webkit = transport == PageTransport::webkit;
  std::string s = kFacilities;
  replace_mark(s, "@CHANNEL@", webkit ? kWebKitChannel : kWebView2Channel);
  replace_mark(s, "@SCHEME_URL@", webkit ? kWebKitSchemeUrl : kWebView2SchemeUrl);
  replace_mark(s, "@LISTEN@", webkit ? kWebKitListen : kWebView2Listen);
  replace_mark(s, "@TOKEN@", token);
  return s;
}

// A text containing NUL yields a discarded value. A text that parses, or that fails within the
// nesting limit, is returned as parsed with the flag false. Only a text over the nesting limit is
// parsed again shallowly, flagged true, so that on_message can still answer the call. For example,
// {"t":"call","id":4,"cmd":"x","args":[[[...]]]} becomes {"t":"call","id":4,"cmd":"x"}.
PageMessage read_page_message(std::string_view text) {
  // No JSON, no answer: nlohmann's lexer would take a NUL for the end of the text.
  const Json none(Json::value_t::discarded);
  if (json::holds_nul(text)) return {none, false};
  Json value = json::parse(text);
  if (!value.is_discarded() || json::nesting_within(text)) return {std::move(value), false};
  // Only the top level is built: its scalar members, no container at any depth below it, so
  // the value is as shallow as any other and the parse stays as flat as the text allows.
  auto top_level = [](int depth, Json::parse_event_t event, Json&) {
    // Depth 0 is the top container itself. At depth 1, keys and scalars are kept and nested
    // containers are refused.
    if (depth == 0) return true;
    return depth == 1 && event != Json::parse_event_t::object_start &&
           event != Json::parse_event_t::array_start;
  };
  Json top = Json::parse(text.begin(), text.end(), top_level, /*allow_exceptions=*/false);
  if (top.is_discarded()) return {none, false};
  // A container refused by the callback can still leave its member behind, holding a
  // discarded value that dump() would write as no JSON at all.
  if (top.is_structured()) {
    Json kept = top.is_object() ? Json::object() : Json::array();
    if (top.is_object()) {
      for (auto& [key, member] : top.items())
        if (member.is_primitive() && !member.is_discarded()) kept[key] = std::move(member);
    } else {
      for (auto& element : top)
        if (element.is_primitive() && !element.is_discarded()) kept.push_back(std::move(element));
    }
    top = std::move(kept);
  }
  return {std::move(top), true};
}

PageBridge::PageBridge(AppCore& core, std::string label,
                       std::function<void(const std::string&)> sink)
    : core_(core), label_(std::move(label)), sink_(std::move(sink)) {}

// Until the next "ready" or a failed load, texts are held instead of reaching a document that is
// going away.
void PageBridge::navigation_started() {
  ready_ = false;
}

void PageBridge::navigation_failed() {
  // The load ended without a new document: the old one is still there and still listening.
  if (ready_) return;
  // This keeps the generation, so texts held since navigation started are delivered in order.
  ready_ = true;
  while (!held_.empty()) {
    auto [generation, text] = std::move(held_.front());
    held_.pop_front();
    if (generation == generation_) sink_(text);
  }
}

// Each ready document gets a new generation, an empty subscription map and event ids restarting at
// 1, so listeners of the previous document stop receiving events.
void PageBridge::page_ready() {
  // Unique across every window of the process, so that a late answer for a closed window
  // can never land in a new window that took the same label.
  static std::atomic<std::uint64_t> documents{0};
  generation_ = ++documents;
  subscriptions_.clear();
  next_event_id_ = 1;
  ready_ = true;
  while (!held_.empty()) {
    auto [generation, text] = std::move(held_.front());
    held_.pop_front();
    // Answers and events addressed to the previous document have no one left to read them.
    if (generation == generation_) sink_(text);
  }
}

// Invalid UTF-8 in strings is replaced instead of failing the dump. Held texts carry the
// generation current when sent, and page_ready moves to a new generation, so it discards them.
void PageBridge::send(Json message) {
  auto text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (ready_) {
    sink_(text);
  } else {
    held_.emplace_back(generation_, std::move(text));
  }
}

// An answer for another generation sends nothing and returns false. ok decides whether the payload
// goes under "value" or "error".
bool PageBridge::answer(std::uint64_t generation, const Json& id, bool ok, Json value) {
  if (generation != generation_) return false;
  Json m = Json::object();
  m["t"] = "reply";
  m["id"] = id;
  m["ok"] = ok;
  m[ok ? "value" : "error"] = std::move(value);
  send(std::move(m));
  return true;
}

// Refuses a call that has a numeric id, naming its command, or the empty name when cmd is missing
// or not a string. A message without a numeric id is ignored.
void PageBridge::refuse(const Json& message) {
  if (!message.is_object()) return;
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number()) return;
  std::string name = cmd != message.end() && cmd->is_string() ? cmd->get<std::string>() : "";
  answer(generation_, *id, false, Json(refused_error(name)));
}

// A message that is not an object, or has no string "t", is ignored. A call without a numeric id
// is dropped, since no reply could match it. A missing or non-string cmd gets an unknown-command
// error.
void PageBridge::on_message(const Json& message, const std::string& page_url, bool too_deep) {
  if (!message.is_object()) return;
  auto t = message.find("t");
  if (t == message.end() || !t->is_string()) return;
  // Only a call is answered from a text too deep to read whole: anything else is dropped.
  if (too_deep && *t != "call") return;
  if (*t == "ready") {
    page_ready();
    return;
  }
  if (*t != "call") return;
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number()) return;
  if (cmd == message.end() || !cmd->is_string()) {
    answer(generation_, *id, false, Json(unknown_command_error("")));
    return;
  }
  std::string command = cmd->get<std::string>();
  if (too_deep) {
    answer(generation_, *id, false,
           Json("invalid args for command `" + command + "`: nested deeper than " +
                std::to_string(json::kMaxDepth) + " levels"));
    return;
  }
  Json args = Json::object();
  // Absent or null args become an empty object. Any other non-object is refused.
  if (auto a = message.find("args"); a != message.end() && !a->is_null()) {
    if (!a->is_object()) {
      answer(generation_, *id, false,
             Json("invalid args for command `" + command + "`: expected an object"));
      return;
    }
    args = *a;
  }

  if (command.rfind("host|", 0) == 0) {
    if (!core_.context().permissions.allows(label_, command)) {
      answer(generation_, *id, false, Json(refused_error(command)));
      return;
    }
    handle_builtin(command, args, *id);
    return;
  }

  const auto& labels = core_.config().command_labels;
  // When a label set was configured, only windows in it may reach the command handler.
  if (labels && labels->count(label_) == 0) {
    answer(generation_, *id, false, Json(refused_error(command)));
    return;
  }
  // The reply state holds a weak pointer to the core together with this call's label, generation,
  // id and command.
  auto state =
      std::make_shared<ReplyState>(core_.weak_from_this(), label_, generation_, *id, command);
  Reply reply(state);
  Invocation call{command, std::move(args), label_, page_url};
  bool handled = false;
  // The handler runs under a toolkit callback: nothing may unwind through it.
  try {
    handled = core_.config().command_handler && core_.config().command_handler(call, reply);
  } catch (const std::exception& e) {
    reply.error("command `" + command + "` failed: " + e.what());
    return;
  } catch (...) {
    reply.error("command `" + command + "` failed");
    return;
  }
  // No handler, or a handler that returns false, yields the unknown-command error.
  if (!handled) reply.error(unknown_command_error(command));
}

void PageBridge::handle_builtin(const std::string& command, const Json& args, const Json& id) {
  Invocation call{command, args, label_, ""};
  auto fail = [&](const std::string& text) { answer(generation_, id, false, Json(text)); };
  // A subscribe needs a valid event name and an integer handler. With no target, or the kind
  // "Any", it matches emits for any label. The kind "AnyLabel" matches only emits for its label.
  // The first subscribe after ready is answered with event id 1.
  if (command == kSubscribeCommand) {
    auto event = arg<std::string>(call, "event");
    if (!event) return fail(event.error());
    if (!valid_event_name(*event))
      return fail(invalid_args_error("event", command, "not a valid event name"));
    auto handler = arg<std::int64_t>(call, "handler");
    if (!handler) return fail(handler.error());
    auto target = arg<std::optional<Json>>(call, "target");
    if (!target) return fail(target.error());
    Subscription sub{*event, std::nullopt};
    if (target->has_value()) {
      const Json& t = **target;
      auto kind = t.is_object() ? t.find("kind") : t.end();
      if (!t.is_object() || kind == t.end() || !kind->is_string())
        return fail(invalid_args_error("target", command, "expected an object with a kind"));
      if (*kind == "AnyLabel") {
        auto l = t.find("label");
        if (l == t.end() || !l->is_string())
          return fail(invalid_args_error("target", command, "AnyLabel needs a label"));
        sub.label = l->get<std::string>();
      } else if (*kind != "Any") {
        return fail(invalid_args_error("target", command, "unknown target kind"));
      }
    }
    std::int64_t event_id = next_event_id_++;
    subscriptions_.emplace(event_id, std::move(sub));
    answer(generation_, id, true, Json(event_id));
    return;
  }
  // Succeeds even when nothing matched. The entry is erased only if its event name matches too.
  if (command == kUnsubscribeCommand) {
    auto event = arg<std::string>(call, "event");
    if (!event) return fail(event.error());
    auto event_id = arg<std::int64_t>(call, "eventId");
    if (!event_id) return fail(event_id.error());
    auto it = subscriptions_.find(*event_id);
    if (it != subscriptions_.end() && it->second.event == *event) subscriptions_.erase(it);
    answer(generation_, id, true, Json(nullptr));
    return;
  }
  fail(unknown_command_error(command));
}

// Sends one message per matching subscription, so two subscriptions to one event each get one, and
// the page routes each by eventId. AppCore::emit passes the bridge's own label as target_label.
void PageBridge::emit(const std::string& target_label, const std::string& event,
                      const Json& payload) {
  for (const auto& [event_id, sub] : subscriptions_) {
    if (sub.event != event) continue;
    if (sub.label && *sub.label != target_label) continue;
    Json m = Json::object();
    m["t"] = "event";
    m["event"] = event;
    m["eventId"] = event_id;
    m["payload"] = payload;
    send(std::move(m));
  }
}

}  // namespace orvane::fw::detail
