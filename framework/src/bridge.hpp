// The page side of one window: calls in, answers and events out, as data.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fw/json.hpp"

namespace orvane::fw::detail {

class AppCore;

// How the page and the native side talk: WebKitGTK's script message handler `host` with
// __receive called from native, or WebView2's window.chrome.webview with message events.
enum class PageTransport { webkit, webview2 };

// The script every page gets at document start (top frame only). `token` lets the native side
// tell our own facilities' messages from anything else that reaches the handler.
std::string page_facilities_script(const std::string& token, PageTransport transport);

// A page's message, read from its JSON text. A text nested deeper than the JSON module takes is
// read at its top level only, with every array and object in it left out (`too_deep`): a call
// then still has the id it must be answered under. A text that is no JSON is discarded.
struct PageMessage {
  Json value;
  bool too_deep = false;
};
PageMessage read_page_message(std::string_view text);

// Lives on the UI thread with its window. `sink` hands one message (JSON text) to the page.
class PageBridge {
 public:
  PageBridge(AppCore& core, std::string label, std::function<void(const std::string&)> sink);

  // A navigation began: hold deliveries until the new document is ready.
  void navigation_started();
  // The navigation failed before a new document replaced the current one.
  void navigation_failed();
  // The facilities of a new document are in place: subscriptions and answers of the old
  // document are void, held deliveries for the new one go out.
  void page_ready();
  // A message from our own facilities in the top frame of a page of our origin. A call read
  // from a text that was too deep is answered with an error, never run.
  void on_message(const Json& message, const std::string& page_url, bool too_deep = false);
  // Answers a call of a message that failed the sender checks.
  void refuse(const Json& message);

  void emit(const std::string& target_label, const std::string& event, const Json& payload);
  // From Reply: false when the document that made the call is gone.
  bool answer(std::uint64_t generation, const Json& id, bool ok, Json value);

  std::uint64_t generation() const { return generation_; }
  const std::string& label() const { return label_; }

 private:
  struct Subscription {
    std::string event;
    std::optional<std::string> label;  // none: any target
  };

  void handle_builtin(const std::string& command, const Json& args, const Json& id);
  void send(Json message);

  AppCore& core_;
  std::string label_;
  std::function<void(const std::string&)> sink_;
  bool ready_ = false;
  std::uint64_t generation_ = 0;
  std::deque<std::pair<std::uint64_t, std::string>> held_;
  std::map<std::int64_t, Subscription> subscriptions_;
  std::int64_t next_event_id_ = 1;
};

}  // namespace orvane::fw::detail
