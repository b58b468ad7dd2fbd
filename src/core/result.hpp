// Result<T, E>: a value or a typed error, the one return shape for fallible
// work across the core and the subsystems (the small subset of std::expected
// g++ 12 lacks). Errors are values the caller inspects, not exceptions.
#pragma once
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace wendral {

// The value of a Result that carries none.
struct Unit {
  bool operator==(const Unit&) const = default;
};

// Marks an error when T and E could be confused (Result<std::string, std::string>).
template <class E>
struct Err {
  E error;
};
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return {std::forward<E>(e)};
}

// [[nodiscard]]: an error dropped unread is a bug.
template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result() = default;  // awaitable results must be default-constructible
  Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U = E, std::enable_if_t<!std::is_same_v<std::decay_t<U>, std::decay_t<T>>, int> = 0>
  Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class G>
  Result(Err<G> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : T(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

}  // namespace wendral
