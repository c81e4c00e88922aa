// Custom URI schemes with asynchronous responders.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fw/context.hpp"

namespace orvane::fw {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string uri;     // the whole address as the web view asked for it
  std::string scheme;  // "artwork"
  std::string path;    // "/42" (still percent-encoded)
  std::string query;   // without '?'
  std::string method;  // "GET"; empty when the web view does not tell
  Headers headers;
  std::string window_label;  // the window whose page asked; empty when unknown
};

struct SchemeResponse {
  int status = 200;
  Headers headers;  // sent in this order
  Bytes body;
};

namespace detail {
struct ResponderState;
}

// Completes one scheme request. Copyable, callable from any thread; the first respond()
// wins and later ones are ignored. When every copy is gone without an answer the framework
// answers 500 so that the page never waits forever.
class SchemeResponder {
 public:
  explicit SchemeResponder(std::shared_ptr<detail::ResponderState> state);
  // False when the request was already answered or its web view is gone.
  bool respond(SchemeResponse response) const;

 private:
  std::shared_ptr<detail::ResponderState> state_;
};

// Called on the UI thread; may answer before returning or later from any thread.
using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder)>;

}  // namespace orvane::fw
