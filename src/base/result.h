#pragma once
// A value or an error, for operations whose failures are ordinary outcomes
// (a refused request, a file that does not read, bad input from a peer)
// rather than bugs. The error is usually a sentence or an error enumeration:
//
//   Result<Settings, std::string> read(...) { ...; return fail("unreadable"); }
//   if (auto r = read(...); r.ok()) use(*r); else log(r.error());
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

namespace tarnel {

template <typename E>
struct Failure {
  E error;
};

template <typename E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

namespace detail {
[[noreturn]] inline void result_misuse(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}
}  // namespace detail

template <typename T, typename E>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <typename F>
  Result(Failure<F> failure)
      : state_(std::in_place_index<1>, std::move(failure.error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return ok() ? std::get<0>(state_) : misuse<T&>("value of a failed result"); }
  const T& value() const& {
    return ok() ? std::get<0>(state_) : misuse<const T&>("value of a failed result");
  }
  T&& value() && {
    return ok() ? std::get<0>(std::move(state_)) : misuse<T&&>("value of a failed result");
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& {
    return ok() ? misuse<const E&>("error of a successful result") : std::get<1>(state_);
  }
  E&& error() && {
    return ok() ? misuse<E&&>("error of a successful result") : std::get<1>(std::move(state_));
  }

 private:
  template <typename R>
  [[noreturn]] static R misuse(const char* what) {
    detail::result_misuse(what);
  }
  std::variant<T, E> state_;
};

// Success carries nothing.
template <typename E>
class Result<void, E> {
 public:
  Result() = default;
  template <typename F>
  Result(Failure<F> failure) : error_(std::move(failure.error)), failed_(true) {}  // NOLINT

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const E& error() const& {
    if (!failed_) detail::result_misuse("error of a successful result");
    return error_;
  }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace tarnel
