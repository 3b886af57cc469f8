#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kp {

// The one error type of the program: a single message, never a chain of
// causes. A failing operation logs its cause and returns its own message.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

// Outcome of an operation that returns nothing: success unless it holds an
// error. Reads like Result: `if (Status s = Write(); !s.ok())`. Dropping one
// unread is a compile warning (an error in CI).
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: a failure converts

  bool ok() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }

  friend bool operator==(const Status&, const Status&) = default;

 private:
  std::optional<Error> error_;
};

// Outcome of an operation that returns a value: the value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace kp
