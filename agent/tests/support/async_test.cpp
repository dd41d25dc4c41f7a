#include "support/async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <vector>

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

// A tool's work can hold the last reference to the object that owns the pool
// it runs on; that object must not be torn down on one of the pool's threads.
TEST(Async, RunBlockingLetsGoOfTheWorkBeforeTheCallerResumes) {
  Runtime rt(2);
  BlockingPool pool(1);
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  auto caller = [&]() -> awaitable<bool> {
    auto work = [held = std::move(held)] { return *held; };
    const int seen = co_await run_blocking(pool, std::move(work));
    co_return seen == 7 && watch.expired();
  };
  EXPECT_TRUE(run_async(rt, caller()));
}

// Waking the caller is the pool thread's last touch of the caller's context:
// a runtime torn down as soon as its task resumes must not be reached after.
TEST(Async, TheCallersRuntimeMayGoAsSoonAsTheCallerResumes) {
  BlockingPool pool(1);
  for (int round = 0; round < 200; ++round) {
    Runtime rt(1);
    auto caller = [&]() -> awaitable<int> { co_return co_await run_blocking(pool, [] { return 1; }); };
    ASSERT_EQ(run_async(rt, caller()), 1) << "round " << round;
  }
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

// Thousands of calls onto strands of their own on a four-thread runtime,
// several at once. Every caller lets go of everything as soon as it resumes,
// so a task, or Asio's machinery around it, that still touched the shared
// parts after waking the caller would be writing to freed memory (ASan
// watches). Each caller must resume exactly once, after its task has unwound,
// with the task's value, its failure or its cancellation.
//
// First, lanes on the runtime's own executor, fewer than its threads: a
// caller woken there resumes at once on an idle thread while the task's
// strand may still be winding up. Their tasks often end without ever
// waiting, the case in which Asio still has a step to take after the task
// returns. Then as many calls again, each cancelled after a different number
// of steps (one of them just as the task ends): a cancellation must be
// emitted where its caller runs, so these lanes run on strands of the
// io_context's own executor type, which on_strand does not take for its own
// and still moves the task from.
TEST(Async, OnStrandUnderLoadNeverOutlivesItsCaller) {
  constexpr int kCallsPerPhase = 12'000;  // divides among 3 and 4 lanes
  struct Call {
    asio::cancellation_signal cancel;
    bool resumed = false;  // on the lane's strand
    std::atomic<bool> task_ended{false};
  };
  // The runtime outlives the calls: their signals hold copies of its executors.
  Runtime rt(4);
  std::vector<Call> calls(2 * kCallsPerPhase);
  std::atomic<int> values{0}, failures{0}, cancellations{0}, faults{0};

  // A few steps, each either a hop through the strand's queue or a timer that
  // has already expired (which a cancellation interrupts); then a value, or a
  // failure for every fifth call.
  auto task = [](int index, std::atomic<bool>& ended) -> awaitable<int> {
    struct End {
      std::atomic<bool>& ended;
      ~End() { ended = true; }
    } end{ended};
    const auto executor = co_await asio::this_coro::executor;
    const int steps = index % 7 < 4 ? 0 : index % 7 - 3;
    for (int i = 0; i < steps; ++i) {
      if (i % 2 == 0) {
        co_await asio::post(executor, asio::use_awaitable);
      } else {
        asio::steady_timer now(executor, std::chrono::steady_clock::duration::zero());
        co_await now.async_wait(asio::use_awaitable);
      }
    }
    // Work left behind on the strand keeps it busy for a moment after the
    // task returns, while the caller is already awake on another thread.
    if (index % 3 == 0) asio::post(executor, [] { std::this_thread::sleep_for(std::chrono::microseconds(100)); });
    if (index % 5 == 0) throw std::runtime_error("boom");
    co_return index;
  };
  auto caller = [&](int index) -> awaitable<void> {
    Call& call = calls[index];
    try {
      if (co_await on_strand(task(index, call.task_ended)) == index) ++values;
    } catch (const std::exception& e) {
      if (is_cancellation(e)) ++cancellations;
      else if (e.what() == std::string_view("boom")) ++failures;
      else ++faults;
    }
    if (!call.task_ended) ++faults;  // resumed before its task unwound
  };
  // Posts itself `hops` times on the lane's strand, then cancels the call
  // unless it has already ended.
  std::function<void(asio::any_io_executor, int, int)> cancel_after = [&](asio::any_io_executor on, int index,
                                                                          int hops) {
    asio::post(on, [&, on, index, hops] {
      if (hops > 0) return cancel_after(on, index, hops - 1);
      if (!calls[index].resumed) calls[index].cancel.emit(asio::cancellation_type::terminal);
    });
  };
  auto plain_lane = [&](int first, int count) -> awaitable<void> {
    for (int index = first; index < first + count; ++index) co_await caller(index);
  };
  auto cancelled_lane = [&](int first, int count) -> awaitable<void> {
    const auto on = co_await asio::this_coro::executor;
    for (int index = first; index < first + count; ++index) {
      cancel_after(on, index, index % 11);
      co_await asio::co_spawn(on, caller(index),
                              asio::bind_cancellation_slot(calls[index].cancel.slot(), asio::use_awaitable));
      calls[index].resumed = true;
    }
  };
  // Runs `lanes` lanes over the phase's calls and waits for them all.
  const auto phase = [&](int first, int lanes, auto executor_for, auto lane) {
    std::atomic<int> ended{0};
    std::promise<void> all_ended;
    const int count = kCallsPerPhase / lanes;
    for (int i = 0; i < lanes; ++i)
      asio::co_spawn(executor_for(), lane(first + i * count, count), [&](std::exception_ptr failed) {
        if (failed) ++faults;
        if (++ended == lanes) all_ended.set_value();
      });
    auto done = all_ended.get_future();
    if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << ended << " of " << lanes << " lanes ended";
      std::terminate();  // the lanes still refer to this test's objects
    }
  };
  phase(0, 3, [&] { return rt.executor(); }, plain_lane);
  EXPECT_EQ(values + failures, kCallsPerPhase) << "a call left alone ended otherwise";
  phase(kCallsPerPhase, 4, [&]() -> asio::any_io_executor { return asio::make_strand(rt.context()); },
        cancelled_lane);
  rt.stop();
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(values + failures + cancellations, 2 * kCallsPerPhase);
  EXPECT_GT(cancellations, 0);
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

// Time limits: the task's value when it finishes in time, nothing when the
// time runs out (the task saw the cancellation and unwound), and the caller's
// own cancellation passed on rather than reported as a timeout.
TEST(Async, WithTimeoutGivesTheValueOrCancelsTheTask) {
  Runtime rt(2);
  Watch<int> never(0);
  std::atomic<int> cancelled{0};
  auto blocked = [&]() -> awaitable<int> {
    try {
      co_return (co_await never.changed(never.get().version)).value;
    } catch (const std::exception& e) {
      if (is_cancellation(e)) ++cancelled;
      throw;
    }
  };
  // Told to stop, it answers anyway: the answer came too late and is dropped.
  auto stubborn = [&]() -> awaitable<int> {
    try {
      co_await never.changed(never.get().version);
    } catch (const std::exception&) {
    }
    co_return 7;
  };
  auto failing = []() -> awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  const auto ms = [](int n) { return std::chrono::milliseconds(n); };
  auto in_time = []() -> awaitable<int> { co_return 42; };

  EXPECT_EQ(run_async(rt, on_strand(with_timeout(in_time(), ms(10'000)))), std::optional<int>(42));
  EXPECT_EQ(run_async(rt, on_strand(with_timeout(blocked(), ms(1)))), std::nullopt);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(run_async(rt, on_strand(with_timeout(stubborn(), ms(1)))), std::nullopt);
  EXPECT_THROW(run_async(rt, on_strand(with_timeout(failing(), ms(10'000)))), std::runtime_error);
  // No limit at all.
  EXPECT_EQ(run_async(rt, on_strand(with_timeout(in_time(), std::chrono::steady_clock::duration::max()))),
            std::optional<int>(42));

  auto void_task = [](bool block, Watch<int>& w) -> awaitable<void> {
    if (block) co_await w.changed(w.get().version);
  };
  auto void_limits = [&]() -> awaitable<std::pair<bool, bool>> {
    const bool quick = co_await with_timeout(void_task(false, never), ms(10'000));
    const bool slow = co_await with_timeout(void_task(true, never), ms(1));
    co_return std::make_pair(quick, slow);
  };
  EXPECT_EQ(run_async(rt, on_strand(void_limits())), std::make_pair(true, false));

  // Losing a race, the limited task is cancelled with its caller, and the
  // caller sees a cancellation, not a timeout.
  std::atomic<bool> saw_timeout{false};
  auto limited = [&]() -> awaitable<void> {
    auto r = co_await with_timeout(blocked(), std::chrono::hours(1));
    saw_timeout = !r.has_value();
  };
  auto race = [&]() -> awaitable<std::size_t> {
    auto r = co_await (limited() || sleep_for(ms(1)));
    co_return r.index();
  };
  EXPECT_EQ(run_async(rt, on_strand(race())), 1u);
  EXPECT_EQ(cancelled, 2);
  EXPECT_FALSE(saw_timeout);
}

TEST(Async, RunCancellableStopsTheTaskFromItsScope) {
  Runtime rt(2);
  Watch<int> never(0);
  auto scenario = [&]() -> awaitable<bool> {
    auto scope = std::make_shared<CancelScope>();
    asio::steady_timer soon(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    soon.async_wait([scope](const boost::system::error_code& ec) {
      if (!ec) scope->cancel();
    });
    try {
      co_await run_cancellable(never.changed(never.get().version), scope);
    } catch (const std::exception& e) {
      co_return is_cancellation(e) && scope->ended;
    }
    co_return false;
  };
  EXPECT_TRUE(run_async(rt, on_strand(scenario())));
  auto value = []() -> awaitable<int> {
    auto scope = std::make_shared<CancelScope>();
    const int five = co_await run_cancellable([]() -> awaitable<int> { co_return 5; }(), scope);
    scope->cancel();  // after the end: nothing to stop
    co_return five;
  };
  EXPECT_EQ(run_async(rt, on_strand(value())), 5);
}

// The caller of a time-limited task and a task in a scope of its own is
// cancelled after every possible number of steps, one of them just as the
// task has ended and its result waits to resume the caller; the scope is
// also cancelled from outside at that step. Nothing may reach the task's
// parts once they are gone (ASan watches), and the caller always resumes.
TEST(Async, RunCancellableSurvivesACancellationThatMeetsTheTaskEnding) {
  auto hop = []() -> awaitable<int> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return 1;
  };
  for (int steps = 0; steps < 40; ++steps) {
    asio::io_context io;  // run by hand, one handler at a time
    asio::cancellation_signal cancel;
    auto scope = std::make_shared<CancelScope>();
    int resumed = 0;
    auto caller = [&]() -> awaitable<void> {
      try {
        (void)co_await with_timeout(hop(), std::chrono::hours(1));
      } catch (const std::exception&) {
      }
      try {
        (void)co_await run_cancellable(hop(), scope);
      } catch (const std::exception&) {
      }
      ++resumed;
    };
    asio::co_spawn(io, caller(), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    for (int i = 0; i < steps; ++i) io.poll_one();
    cancel.emit(asio::cancellation_type::terminal);
    asio::post(io, [scope] { scope->cancel(); });
    io.run();
    EXPECT_EQ(resumed, 1) << steps;
  }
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
