#include "support/async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "test_support/run_async.h"

namespace tessik::support {
namespace {

using namespace asio::experimental::awaitable_operators;

using test::run_async;

TEST(Async, RunBlockingReturnsValueAndException) {
  Runtime rt(2);
  BlockingPool pool(2);
  EXPECT_EQ(run_async(rt, [&]() -> awaitable<int> { co_return co_await run_blocking(pool, [] { return 41 + 1; }); }()),
            42);
  auto failing = [&]() -> awaitable<bool> {
    try {
      co_await run_blocking(pool, []() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      co_return std::string(e.what()) == "boom";
    }
    co_return false;
  };
  EXPECT_TRUE(run_async(rt, failing()));
}

TEST(Async, RaceDoesNotWaitForBlockingLoser) {
  Runtime rt(2);
  BlockingPool pool(1);
  std::latch release(1);
  auto race = [&]() -> awaitable<std::size_t> {
    auto result = co_await (run_blocking(pool, [&] { release.wait(); }) || sleep_for(std::chrono::milliseconds(1)));
    co_return result.index();
  };
  EXPECT_EQ(run_async(rt, race()), 1u);  // the blocking work is still held by the latch
  release.count_down();
}

TEST(Async, WatchWakesEveryWaiter) {
  Runtime rt(2);
  Watch<int> watch(0);
  const auto seen = watch.get().version;
  std::atomic<int> woken = 0;
  std::promise<void> all;
  auto waiter = [&]() -> awaitable<void> {
    auto snap = co_await watch.changed(seen);
    if (snap.value == 7 && ++woken == 3) all.set_value();
  };
  for (int i = 0; i < 3; ++i) asio::co_spawn(rt.executor(), waiter(), asio::detached);
  // Give the waiters a moment to register; a late waiter sees the new version at once anyway.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  watch.set(7);
  all.get_future().get();
  EXPECT_EQ(woken, 3);
}

TEST(Async, CancelledWatchWaiterIsForgotten) {
  Runtime rt(2);
  Watch<int> watch(0);
  auto race = [&]() -> awaitable<std::size_t> {
    auto r = co_await (watch.changed(watch.get().version) || sleep_for(std::chrono::milliseconds(1)));
    co_return r.index();
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run_async(rt, race()), 1u);
  watch.set(1);  // nobody waits any more; nothing to wake
  EXPECT_EQ(watch.get().value, 1);
}

TEST(Async, OnStrandRunsTheTaskAndPassesCancellationOn) {
  Runtime rt(4);
  auto value = [&]() -> awaitable<int> { co_return co_await on_strand([]() -> awaitable<int> { co_return 42; }()); };
  EXPECT_EQ(run_async(rt, value()), 42);
  auto failing = []() -> awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  EXPECT_THROW(run_async(rt, on_strand(failing())), std::runtime_error);

  // Losing a race, the task on the strand is cancelled too.
  Watch<int> watch(0);
  std::atomic<bool> cancelled{false};
  auto waiting = [&]() -> awaitable<int> {
    try {
      co_return (co_await watch.changed(watch.get().version)).value;
    } catch (const std::exception& e) {
      cancelled = is_cancellation(e);
      throw;
    }
  };
  auto race = [&]() -> awaitable<std::size_t> {
    auto r = co_await (on_strand(waiting()) || sleep_for(std::chrono::milliseconds(1)));
    co_return r.index();
  };
  EXPECT_EQ(run_async(rt, on_strand(race())), 1u);
  EXPECT_TRUE(cancelled);
}

TEST(Async, OnStrandSurvivesACancellationThatMeetsTheTaskEnding) {
  // The caller is cancelled after every possible number of steps, one of
  // them just as the task on the strand has ended and its result waits to
  // resume the caller. The cancellation must never reach the task's parts
  // once they are gone (ASan watches), and the caller always resumes.
  auto hop = []() -> awaitable<int> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return 1;
  };
  for (int steps = 0; steps < 40; ++steps) {
    asio::io_context io;  // run by hand, one handler at a time
    asio::cancellation_signal cancel;
    bool resumed = false;
    auto caller = [&]() -> awaitable<void> {
      try {
        (void)co_await on_strand(hop());
      } catch (const std::exception&) {
      }
      resumed = true;
    };
    asio::co_spawn(io, caller(), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    for (int i = 0; i < steps; ++i) io.poll_one();
    cancel.emit(asio::cancellation_type::terminal);
    io.run();
    EXPECT_TRUE(resumed) << steps;
  }
}

TEST(Async, OnStrandRunsInPlaceOnAStrand) {
  Runtime rt(2);
  auto where = []() -> awaitable<bool> {
    const auto outer = co_await asio::this_coro::executor;
    auto inner = co_await on_strand(
        []() -> awaitable<asio::any_io_executor> { co_return co_await asio::this_coro::executor; }());
    co_return inner == outer;
  };
  EXPECT_TRUE(run_async(rt, on_strand(where())));
}

TEST(Async, CancellationIsToldApartFromFailures) {
  Runtime rt(2);
  Watch<int> watch(0);
  // The loser of a race sees the cancellation; the race ends after it did.
  std::atomic<bool> saw_cancellation{false};
  auto loser = [&]() -> awaitable<void> {
    try {
      co_await watch.changed(watch.get().version);
    } catch (const std::exception& e) {
      saw_cancellation = is_cancellation(e);
      throw;
    }
  };
  auto race = [&]() -> awaitable<std::size_t> {
    auto r = co_await (loser() || sleep_for(std::chrono::milliseconds(1)));
    co_return r.index();
  };
  EXPECT_EQ(run_async(rt, race()), 1u);
  EXPECT_TRUE(saw_cancellation);
  EXPECT_FALSE(is_cancellation(std::runtime_error("boom")));
  EXPECT_FALSE(is_cancellation(boost::system::system_error(asio::error::timed_out)));
  EXPECT_TRUE(is_cancellation(boost::system::system_error(asio::error::operation_aborted)));
  EXPECT_TRUE(is_cancellation(boost::system::system_error(asio::experimental::error::channel_cancelled)));
}

}  // namespace
}  // namespace tessik::support
