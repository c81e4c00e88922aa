/*
 * Builds the error texts that command answers use, and reads typed arguments out of a call's JSON
 * args. Reply forwards ok and error to a shared ReplyState, which takes only the first answer; a
 * Reply without state returns false and counts as answered. arg<T> looks the key up in an object
 * of arguments. A missing key yields an empty value for optional types and an error for the
 * others. A present value goes to the Reader specialised for T, and any failure text is wrapped
 * with the key and the command name. The explicit instantiations at the end fix the types that arg
 * can be used with from other files.
 */
#include "fw/command.hpp"

#include <cmath>
#include <limits>

#include "command_state.hpp"

namespace orvane::fw {

std::string unknown_command_error(std::string_view command) {
  return "command `" + std::string(command) + "` not found";
}

std::string invalid_args_error(std::string_view arg, std::string_view command,
                               std::string_view reason) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string missing_state_error(std::string_view type_name, std::string_view command) {
  return "state `" + std::string(type_name) + "` not managed for command `" + std::string(command) +
         "`";
}

std::string dropped_reply_error(std::string_view command) {
  return "command `" + std::string(command) + "` ended without an answer";
}

std::string refused_error(std::string_view command) {
  return "command `" + std::string(command) + "` not allowed here";
}

Reply::Reply(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}

// Answers with value as success. It returns false when there is no state or the call was already
// answered, so only the first of ok and error counts.
bool Reply::ok(Json value) const {
  return state_ && state_->answer(true, std::move(value));
}

// The error text travels as a JSON string in the same answer, with ok false.
bool Reply::error(std::string text) const {
  return state_ && state_->answer(false, Json(std::move(text)));
}

// A Reply without state counts as answered, since nothing is left to answer.
bool Reply::answered() const {
  return !state_ || state_->answered.load();
}

namespace {

// Names a JSON value's kind with its article, for the "found ..." half of a type error; all three
// number kinds read as "a number".
std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "a number";
    default:
      return "an unreadable value";
  }
}

// For example, expected("a boolean", v) with v the string "x" gives "expected a boolean, found a
// string".
std::string expected(std::string_view what, const Json& v) {
  return "expected " + std::string(what) + ", found " + type_name(v);
}

// Only the specialisations below are defined, so arg<T> compiles only for the T they cover.
template <class T>
struct Reader;

template <>
struct Reader<bool> {
  static Result<bool> read(const Json& v) {
    if (!v.is_boolean()) return failure(expected("a boolean", v));
    return v.get<bool>();
  }
};

template <>
struct Reader<double> {
  // Integers pass as well as floats, so 480 reads as 480.0.
  static Result<double> read(const Json& v) {
    if (!v.is_number()) return failure(expected("a number", v));
    return v.get<double>();
  }
};

template <>
struct Reader<std::int64_t> {
  // Unsigned values above the int64 maximum fail instead of wrapping; for example,
  // 9223372036854775808 gives "the number is too large".
  static Result<std::int64_t> read(const Json& v) {
    if (v.is_number_integer()) {
      if (v.is_number_unsigned() &&
          v.get<std::uint64_t>() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return failure("the number is too large");
      return v.get<std::int64_t>();
    }
    // A float with no fraction is accepted, so 7.0 reads as 7. The bounds of ±9.2e18 keep the cast
    // inside the int64 range, whose limit is about 9.22e18.
    if (v.is_number_float()) {
      double d = v.get<double>();
      if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
      return failure("expected an integer, found a fraction");
    }
    return failure(expected("an integer", v));
  }
};

template <>
struct Reader<std::uint64_t> {
  static Result<std::uint64_t> read(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A signed integer fails here; for example, -1 gives "expected a non-negative integer".
    if (v.is_number_integer()) return failure("expected a non-negative integer");
    if (v.is_number_float()) {
      double d = v.get<double>();
      // Whole non-negative floats up to 1.8e19, below the uint64 limit of about 1.84e19, are cast;
      // 3.5 and -2.0 both fail.
      if (std::trunc(d) == d && d >= 0 && d <= 1.8e19) return static_cast<std::uint64_t>(d);
      return failure("expected a non-negative integer");
    }
    return failure(expected("an integer", v));
  }
};

template <>
struct Reader<std::string> {
  static Result<std::string> read(const Json& v) {
    if (!v.is_string()) return failure(expected("a string", v));
    return v.get<std::string>();
  }
};

template <>
struct Reader<Json> {
  // Any value passes unchanged, null included.
  static Result<Json> read(const Json& v) { return v; }
};

template <class U>
struct Reader<std::optional<U>> {
  // A null reads as an empty optional. Anything else must satisfy the inner reader, so a wrong
  // type is still an error and never turns into an empty value.
  static Result<std::optional<U>> read(const Json& v) {
    if (v.is_null()) return std::optional<U>();
    auto r = Reader<U>::read(v);
    if (!r) return failure(r.error());
    return std::optional<U>(std::move(r).value());
  }
};

// Lets arg<T> decide at compile time whether a missing key is allowed.
template <class T>
constexpr bool is_optional = false;
template <class U>
constexpr bool is_optional<std::optional<U>> = true;

}  // namespace

template <class T>
Result<T> arg(const Invocation& call, std::string_view key) {
  // Args that are not an object leave v null, so every key counts as missing.
  const Json* v = nullptr;
  if (call.args.is_object()) {
    auto it = call.args.find(std::string(key));
    if (it != call.args.end()) v = &*it;
  }
  if (!v) {
    // For an optional T, a missing key gives an empty optional, the same as an explicit null.
    if constexpr (is_optional<T>) {
      return T();
    } else {
      return failure(
          invalid_args_error(key, call.command, "missing required key `" + std::string(key) + "`"));
    }
  }
  auto r = Reader<T>::read(*v);
  // Reader failures are wrapped, e.g. "invalid args `w` for command `report_glorn`: expected a
  // number, found a string".
  if (!r) return failure(invalid_args_error(key, call.command, r.error()));
  return r;
}

// Only these twelve instantiations are compiled here, and callers elsewhere link against them.
template Result<bool> arg<bool>(const Invocation&, std::string_view);
template Result<double> arg<double>(const Invocation&, std::string_view);
template Result<std::int64_t> arg<std::int64_t>(const Invocation&, std::string_view);
template Result<std::uint64_t> arg<std::uint64_t>(const Invocation&, std::string_view);
template Result<std::string> arg<std::string>(const Invocation&, std::string_view);
template Result<Json> arg<Json>(const Invocation&, std::string_view);
template Result<std::optional<bool>> arg<std::optional<bool>>(const Invocation&, std::string_view);
template Result<std::optional<double>> arg<std::optional<double>>(const Invocation&,
                                                                  std::string_view);
template Result<std::optional<std::int64_t>> arg<std::optional<std::int64_t>>(const Invocation&,
                                                                              std::string_view);
template Result<std::optional<std::uint64_t>> arg<std::optional<std::uint64_t>>(const Invocation&,
                                                                                std::string_view);
template Result<std::optional<std::string>> arg<std::optional<std::string>>(const Invocation&,
                                                                            std::string_view);
template Result<std::optional<Json>> arg<std::optional<Json>>(const Invocation&, std::string_view);

}  // namespace orvane::fw
