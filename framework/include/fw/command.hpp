// The views' commands: one dispatch function, answers now or later from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/json.hpp"
#include "fw/result.hpp"

namespace orvane::fw {

// Who called and with what. The framework has already checked that the call comes from the
// top frame of a page of the application's own origin, in a window the rules allow.
struct Invocation {
  std::string command;
  Json args = Json::object();  // always an object; a call without arguments gives {}
  std::string window_label;
  std::string page_url;
};

namespace detail {
struct ReplyState;
}

// Answers one call. Copyable, callable from any thread; the first answer wins and later
// ones are ignored. When every copy is gone without an answer the call fails with
// dropped_reply_error(command), so that no promise in the page stays pending.
class Reply {
 public:
  explicit Reply(std::shared_ptr<detail::ReplyState> state);
  // False when the call was already answered or its web view is gone.
  bool ok(Json value) const;
  bool error(std::string text) const;
  bool answered() const;

 private:
  std::shared_ptr<detail::ReplyState> state_;
};

// Called on the UI thread for every call that is not a built-in command. Returns false when
// the command is not the application's; the framework then answers unknown_command_error.
// Returning true means the handler answers through `reply`, now or later.
using CommandHandler = std::function<bool(const Invocation&, Reply)>;

// The framework's own error texts, as the pages see them.
std::string unknown_command_error(std::string_view command);
std::string invalid_args_error(std::string_view arg, std::string_view command,
                               std::string_view reason);
std::string missing_state_error(std::string_view type_name, std::string_view command);
std::string dropped_reply_error(std::string_view command);
std::string refused_error(std::string_view command);

// Typed reading of one argument of a call, with the framework's error text naming the
// argument and the command. T: bool, double (integers accepted), std::int64_t,
// std::uint64_t, std::string, Json (any value, present), and std::optional<U> of these
// (missing or null gives none).
template <class T>
Result<T> arg(const Invocation& call, std::string_view key);

}  // namespace orvane::fw
