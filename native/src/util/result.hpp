/*
 * Carries either a value or an error out of a function that can fail. A returned value converts
 * straight into the success state, while unexpected() wraps an error so that it is not mistaken
 * for a value even when both have the same type. The accessors assert the state they need, so
 * callers test first; the two macros make that test and return the error from the enclosing
 * function.
 */
#pragma once
// A small std::expected stand-in: every fallible function returns Result<T>.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvana {

template <class E>
struct Unexpected {
  E error;
};

// Decaying the type makes the wrapper own its error instead of referring to the caller's.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // The second condition leaves copies and moves of Expected itself to the implicit constructors.
  template <class U = T>
    requires std::is_constructible_v<T, U&&> &&
             (!std::is_same_v<std::decay_t<U>, Expected>)
  Expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  // The index picks the alternative, since T and E may be one type.
  template <class G>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return std::get<1>(v_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(v_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Expected<void, E>
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  template <class G>
  Expected(Unexpected<G> u) : err_(std::move(u.error)), ok_(false) {}
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const { assert(ok_); }
  E& error() & { assert(!ok_); return err_; }
  const E& error() const& { assert(!ok_); return err_; }
  E&& error() && { assert(!ok_); return std::move(err_); }

 private:
  // Exists in the success state too, so E must be default constructible.
  E err_{};
  bool ok_ = true;
};

}  // namespace corvana

// Propagates the error of a fallible expression: `auto v = TRY(f());`
#define CORVANA_TRY(expr)                                        \
  ({                                                             \
    auto&& corvana_try_r_ = (expr);                              \
    if (!corvana_try_r_) return ::corvana::unexpected(std::move(corvana_try_r_).error()); \
    std::move(corvana_try_r_).value();                           \
  })
// For Expected<void>, which has no value to hand on; the do-while makes the macro a single
// statement.
#define CORVANA_TRY_VOID(expr)                                   \
  do {                                                           \
    auto&& corvana_try_r_ = (expr);                              \
    if (!corvana_try_r_) return ::corvana::unexpected(std::move(corvana_try_r_).error()); \
  } while (0)
