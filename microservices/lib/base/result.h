#pragma once
// Result<T, E>: the outcome of an operation that can fail in a way its caller reports, holding
// either the value or the error, in the shape of std::expected (which g++ 12 lacks). The error is a
// text made from a fixed message format ("peer %s not found") unless the operation names its kinds
// of failure in a type of its own, so that the caller can act on the kind (an HTTP status, a retry)
// in one place. Exceptions are kept for faults that end a connection or the process.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// An error to be returned as a Result: `return base::Unexpected{PoolError::timeout};`.
template <class E>
struct Unexpected {
  E error;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

// The error of a Result whose error is a text: `return base::Error{"peer not found"};`.
struct Error {
  std::string message;
};

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Unexpected<E> error) : state_(std::in_place_index<1>, std::move(error.error)) {}
  Result(Error error)
    requires std::is_same_v<E, std::string>
      : state_(std::in_place_index<1>, std::move(error.message)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// The outcome of an operation that has no value to give back.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Unexpected<E> error) : error_(std::move(error.error)) {}
  Result(Error error)
    requires std::is_same_v<E, std::string>
      : error_(std::move(error.message)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

// The outcome of an operation without a value whose error is a text.
using Status = Result<void>;

}  // namespace base
