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
// Losing costs no exception when the branch is waiting in base/: the wait ends its branch
// quietly, destroying the branch's coroutine frames (their destructors run, catch blocks do
// not). A branch waiting in another Asio operation ends with that operation's
// operation_aborted exception, which select() swallows. Only select() may cancel a wait in
// base/: under Asio's own awaitable operators such a branch would never finish.
#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/runtime_wait.h"

namespace tarnel {

namespace detail {

template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};
template <class T>
using SelectSlot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Shared by the select and its branches; touched only on the task's executor.
template <class Result, std::size_t N>
struct SelectRace {
  bool decided = false;
  std::size_t running = N;
  std::optional<Result> result;
  std::exception_ptr first_error;
  std::array<bool, N> ended{};
  std::array<boost::asio::cancellation_signal, N> signals;
  std::shared_ptr<WaitNode> waiter;  // the select, once it waits for its branches

  void cancel_others(std::size_t winner) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i != winner && !ended[i]) signals[i].emit(boost::asio::cancellation_type::terminal);
    }
  }
};

// Counts a branch out however it ends: returning, throwing, or its frames destroyed by a
// wait that lost.
template <class Race>
struct BranchExit {
  std::shared_ptr<Race> race;
  std::size_t index;
  ~BranchExit() {
    race->ended[index] = true;
    if (--race->running == 0 && race->waiter) race->waiter->wake();
  }
};

// Keeps the race (and with it the branch's cancellation signal) alive until the spawned
// branch is completely gone.
template <class Race>
struct BranchDone {
  std::shared_ptr<Race> race;
  void operator()(std::exception_ptr) const {}
};

// Every branch starts after a turn of the executor, and stops there when the race is already
// decided. A wait that finds its value ready at once would otherwise take it while the other
// branches are still being started, so two ready waits would both take theirs and the loser's
// would be dropped. Started this way, the first branch to run takes its value and finishes in
// that same turn, which cancels the others before any of them runs.
template <std::size_t I, class Result, class Race, class T>
boost::asio::awaitable<void> select_branch(std::shared_ptr<Race> race,
                                           boost::asio::awaitable<T> branch) {
  BranchExit<Race> exit{race, I};
  co_await yield();
  if (race->decided) co_return;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(branch);
      if (race->decided) co_return;
      race->result.emplace(std::in_place_index<I>);
    } else {
      T value = co_await std::move(branch);
      if (race->decided) co_return;
      race->result.emplace(std::in_place_index<I>, std::move(value));
    }
    race->decided = true;
    race->ended[I] = true;
    race->cancel_others(I);
  } catch (...) {
    if (!race->decided && !race->first_error) race->first_error = std::current_exception();
  }
}

// Cancels the branches still running when the select itself is cancelled (as a branch of
// another select) and its frame is destroyed.
template <class Race>
struct SelectExit {
  std::shared_ptr<Race> race;
  ~SelectExit() {
    if (race->running == 0) return;
    race->waiter.reset();
    if (race->decided) return;
    race->decided = true;
    race->cancel_others(race->signals.size());
  }
};

}  // namespace detail

template <class... T>
requires(sizeof...(T) >= 2) boost::asio::awaitable<std::variant<detail::SelectSlot<T>...>> select(
    boost::asio::awaitable<T>... branches) {
  static_assert((!detail::IsVariant<T>::value && ...),
                "select() branches must not return a variant");
  using Result = std::variant<detail::SelectSlot<T>...>;
  using Race = detail::SelectRace<Result, sizeof...(T)>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto race = std::make_shared<Race>();
  detail::SelectExit<Race> exit{race};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (boost::asio::co_spawn(executor, detail::select_branch<I, Result>(race, std::move(branches)),
                           boost::asio::bind_cancellation_slot(race->signals[I].slot(),
                                                               detail::BranchDone<Race>{race})),
     ...);
  }
  (std::index_sequence_for<T...>{});
  // Named, not a temporary inside the co_await: see the GCC 12 note in base/runtime.h.
  std::function<bool(const std::shared_ptr<detail::WaitNode>&)> arm =
      [race](const std::shared_ptr<detail::WaitNode>& node) {
        if (race->running == 0) return false;
        race->waiter = node;
        return true;
      };
  co_await detail::suspend(std::move(arm));
  race->waiter.reset();
  if (race->result) co_return std::move(*race->result);
  std::rethrow_exception(race->first_error);
}

}  // namespace tarnel
