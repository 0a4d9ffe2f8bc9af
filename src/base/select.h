#pragma once
// Race several waits: the first to finish wins, the others are cancelled and awaited.
//
//   #include "base/select.h"
//   auto r = co_await tarnel::select(rx.receive(), clock->sleep_for(std::chrono::seconds(15)),
//                                    wake.wait());
//   switch (r.index()) {
//     case 0: /* std::get<0>(r) is the std::optional<Item> */ break;
//     case 1: /* timer */ break;
//     case 2: /* woken */ break;
//   }
//
// The result holds the winner's value at the winner's index (std::monostate for void).
// A branch that throws does not win: the others go on, and when every branch throws the
// first exception propagates. All branches run on the calling task's executor, which must
// be a strand or a single-threaded executor (tasks spawned through Runtime are).
//
// The waits in base/ (queue, watch, one-shot, notify, sleeps) lose nothing when cancelled,
// also when several of them are ready at once: only the winner takes its item or marks its
// value seen. That holds for a branch that finishes in the step that takes its value; a
// branch that takes an item and then waits again (a coroutine doing both, or a select used
// as a branch) can lose the item when it loses the race. Other operations may lose more:
// in particular never race a Boost.Beast WebSocket read, because cancelling it closes the
// stream. Keep one reader task per socket that feeds a queue and select on the queue
// instead.
//
// This header pulls in Asio's parallel_group; include it only where a select is written.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/runtime_wait.h"

namespace tarnel {

namespace detail {
// Every branch starts after a turn of the executor, and stops there when the race is already
// decided. A wait that finds its value ready at once would otherwise take it while the group
// is still starting the other branches, so two ready waits would both take theirs and the
// loser's would be dropped. Started this way, the first branch to run takes its value and
// finishes in that same turn, which cancels the others before any of them runs.
template <class T>
boost::asio::awaitable<T> select_branch(boost::asio::awaitable<T> branch) {
  co_await yield();  // throws operation_aborted when another branch has already won
  co_return co_await std::move(branch);
}

template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};
template <class T>
using SelectSlot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
}  // namespace detail

template <class... T>
requires(sizeof...(T) >= 2) boost::asio::awaitable<std::variant<detail::SelectSlot<T>...>> select(
    boost::asio::awaitable<T>... branches) {
  // Asio's operator|| flattens a variant result into the outer one, which would shift the
  // indices; wrap such a wait in a struct instead.
  static_assert((!detail::IsVariant<T>::value && ...),
                "select() branches must not return a variant");
  using namespace boost::asio::experimental::awaitable_operators;
  try {
    co_return co_await (... || detail::select_branch(std::move(branches)));
  } catch (const boost::asio::multiple_exceptions& e) {
    std::rethrow_exception(e.first_exception());
  }
}

}  // namespace tarnel
