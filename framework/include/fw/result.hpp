// Failures as values: a text for the user of the framework, never an exception across threads.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace orvane::fw {

struct Error {
  std::string message;
};

// Success or an error text. Window, tray and scheme operations answer with it.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status success() { return Status(); }
  static Status failure(std::string message) { return Status(Error{std::move(message)}); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Empty on success.
  const std::string& error() const { return error_.message; }

 private:
  explicit Status(Error e) : failed_(true), error_(std::move(e)) {}
  bool failed_ = false;
  Error error_;
};

// A value or an error text.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const std::string& error() const { return std::get<1>(v_).message; }
  Status status() const { return ok() ? Status::success() : Status::failure(error()); }

 private:
  std::variant<T, Error> v_;
};

inline Error failure(std::string message) {
  return Error{std::move(message)};
}

}  // namespace orvane::fw
