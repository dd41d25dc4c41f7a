// The async runtime and the few primitives the rest of the core builds on:
// a multi-thread runtime for tasks, a blocking pool, racing (`a || b` from
// awaitable_operators cancels the loser; run races inside `on_strand`), a
// watch channel, and an injectable sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/awaitable.h"

namespace tessik::support {

// Names the calling thread (at most 15 bytes are kept by the system).
void set_thread_name(const std::string& name);

// One multi-thread io_context that runs until the Runtime is destroyed.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = 2, std::string thread_name = "tessik-async");
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  // Stops the loop and joins its threads; unfinished tasks are dropped.
  void stop();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The pool where blocking work runs, so it never holds an async worker.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads = 4) : pool_(threads) {}
  ~BlockingPool() { pool_.join(); }
  asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

 private:
  asio::thread_pool pool_;
};

// Runs `fn` on the blocking pool and resumes on the caller's executor with
// its value; an exception thrown by `fn` is rethrown here. A caller that is
// cancelled (for example by losing a race) resumes at once; the work itself
// cannot be stopped and its result is dropped.
namespace detail {
template <class F>
awaitable<std::invoke_result_t<F>> run_blocking_task(BlockingPool& pool, F fn) {
  using R = std::invoke_result_t<F>;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  struct State {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;
    std::atomic<bool> sent = false;  // the pool thread is done with the caller's executor
  };
  auto state = std::make_shared<State>();
  auto done = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  asio::post(pool.executor(), [state, done, fn = std::move(fn)]() mutable {
    // The work and what it holds die here, before the caller is woken: a
    // capture may own the very pool this thread belongs to, and if the
    // caller let go first, destroying it after the wake-up would tear the
    // pool down from inside one of its own threads.
    {
      F work = std::move(fn);
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          state->value = true;
        } else {
          state->value.emplace(work());
        }
      } catch (...) {
        state->error = std::current_exception();
      }
    }
    // Waking the caller still touches its executor after the wake-up is
    // queued, and the channel belongs to the caller's context: both must be
    // finished with before the caller may tear its context down.
    done->try_send(boost::system::error_code{});
    done.reset();
    state->sent.store(true, std::memory_order_release);
    state->sent.notify_one();
  });
  co_await done->async_receive(asio::use_awaitable);
  // At most the few instructions between the wake-up and the flag.
  state->sent.wait(false, std::memory_order_acquire);
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*state->value);
}
}  // namespace detail

// GCC 12 destroys a lambda or braced-list argument of a coroutine twice, so
// the public entry is a plain function that hands the work on by move.
template <class F>
awaitable<std::invoke_result_t<F>> run_blocking(BlockingPool& pool, F fn) {
  return detail::run_blocking_task(pool, std::move(fn));
}

namespace detail {
// What a caller and its task on another strand share: the task's outcome,
// and the signal through which the caller's cancellation reaches the task.
// Both sides hold it, so neither can touch it after it is gone.
template <class T>
struct StrandTask {
  asio::cancellation_signal cancel;
  bool finished = false;  // touched only on the task's strand
  std::optional<T> value;
  std::exception_ptr error;
};

using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Awaitable operators flatten a variant result into the race's variant, and
// co_spawn needs a result it can default-construct: the task's value is
// wrapped in an optional for both.
template <class T>
awaitable<std::optional<T>> as_optional(awaitable<T> task) {
  co_return co_await std::move(task);
}

// co_spawn's completion handler for on_strand. It is the only place that
// may wake the caller: Asio's spawned coroutine goes on using the signal
// bound to it (clearing its slot as its last wait completes) after the task
// itself has returned, and calls this handler as its very last step. The
// handler owns what it touches, so the caller may let go as soon as it wakes.
template <class T>
struct ReportToCaller {
  std::shared_ptr<StrandTask<T>> shared;
  std::shared_ptr<DoneChannel> done;

  void operator()(std::exception_ptr error, std::optional<T> value) {
    shared->error = std::move(error);
    shared->value = std::move(value);
    shared->finished = true;
    done->try_send(boost::system::error_code{});
  }
};
}  // namespace detail

// Runs `task` on a strand and resumes the caller with its value (or its
// exception); cancelling the caller cancels the task, and the caller resumes
// only once the task has unwound, so the task may use the caller's objects.
// A race (`a || b`) belongs on a strand: the winner cancels the loser through
// Asio's cancellation signals, which are not thread-safe, and on the
// multi-thread runtime the two sides would otherwise run on different threads.
// Everything the task starts with `this_coro::executor` shares the strand.
//
// A caller already on a strand runs the task right there. Otherwise the task
// goes to a new strand, and the caller's cancellation is handed to it through
// a signal both sides own: co_spawn's own forwarding (Asio 1.81) keeps a
// plain pointer that a cancellation arriving as the task ends can outlive.
template <class T>
awaitable<T> on_strand(awaitable<T> task) {
  static_assert(!std::is_void_v<T>, "return a value from the task");
  const auto executor = co_await asio::this_coro::executor;
  if (executor.template target<asio::strand<asio::any_io_executor>>()) co_return co_await std::move(task);

  const auto strand = asio::make_strand(executor);
  auto shared = std::make_shared<detail::StrandTask<T>>();
  auto done = std::make_shared<detail::DoneChannel>(executor, 1);
  asio::co_spawn(strand, detail::as_optional(std::move(task)),
                 asio::bind_cancellation_slot(shared->cancel.slot(), detail::ReportToCaller<T>{shared, done}));
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  auto slot = state.slot();
  if (slot.is_connected()) {
    slot.assign([shared, strand](asio::cancellation_type type) {
      asio::post(strand, [shared, type] {
        if (!shared->finished) shared->cancel.emit(type);
      });
    });
  }
  // Not cancellable itself: a cancelled caller still waits for the task.
  co_await done->async_receive(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  if (shared->error) std::rethrow_exception(shared->error);
  co_return std::move(*shared->value);
}

namespace detail {
inline awaitable<bool> as_true(awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}
}  // namespace detail

// How a task that run_cancellable runs is stopped from outside. Whoever may
// stop it shares it, so a stop that arrives just as the task ends still finds
// everything in place; once the task has ended, stopping does nothing.
struct CancelScope {
  asio::cancellation_signal signal;
  bool ended = false;  // set as the task ends

  // Call it on the task's executor.
  void cancel(asio::cancellation_type type = asio::cancellation_type::terminal) {
    if (!ended) signal.emit(type);
  }
};

namespace detail {
template <class T>
awaitable<std::optional<T>> ending_scope(awaitable<T> task, std::shared_ptr<CancelScope> scope) {
  struct End {
    CancelScope& scope;
    ~End() { scope.ended = true; }
  } end{*scope};
  co_return co_await std::move(task);
}
}  // namespace detail

// Runs `task` on the caller's executor in a cancellation scope of its own:
// it is cancelled when the caller is, and when the scope is cancelled. It
// costs one task, where a race costs two tasks and the loser's exception.
template <class T>
awaitable<T> run_cancellable(awaitable<T> task, std::shared_ptr<CancelScope> scope) {
  static_assert(!std::is_void_v<T>, "return a value from the task");
  const auto executor = co_await asio::this_coro::executor;
  // The caller's own cancellation reaches the task through the scope, on the
  // task's executor.
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  auto caller = state.slot();
  if (caller.is_connected())
    caller.assign([scope, executor](asio::cancellation_type type) {
      asio::dispatch(executor, [scope, type] { scope->cancel(type); });
    });
  struct Unhook {
    asio::cancellation_slot slot;
    ~Unhook() {
      if (slot.is_connected()) slot.clear();
    }
  } unhook{caller};
  // co_spawn needs a result it can default-construct, hence the optional.
  auto value = co_await asio::co_spawn(executor, detail::ending_scope(std::move(task), scope),
                                       asio::bind_cancellation_slot(scope->signal.slot(), asio::use_awaitable));
  co_return std::move(*value);
}

// True for what a coroutine's wait throws when the coroutine is cancelled
// (it lost a race, or its caller was stopped). Code that turns exceptions
// into failure sentences passes this one on instead.
bool is_cancellation(const std::exception& e);

// Runs `task` for at most `limit`; no value when the time ran out first (the
// task is then cancelled and has unwound; whatever it did after being told to
// stop is dropped). A limit too large for the steady clock means no limit.
// The timer's callback cancels the task, so call it on a strand (see
// on_strand) when the executor has several threads.
template <class T>
awaitable<std::optional<T>> with_timeout(awaitable<T> task, std::chrono::steady_clock::duration limit) {
  const auto now = std::chrono::steady_clock::now();
  if (limit >= std::chrono::steady_clock::time_point::max() - now) co_return co_await std::move(task);
  // Shared with the timer's callback, which may run after this coroutine.
  struct Limit {
    explicit Limit(const asio::any_io_executor& executor) : timer(executor) {}
    std::shared_ptr<CancelScope> scope = std::make_shared<CancelScope>();
    asio::steady_timer timer;
    bool passed = false;  // the time ran out before the task ended
  };
  auto limit_state = std::make_shared<Limit>(co_await asio::this_coro::executor);
  limit_state->timer.expires_at(now + limit);
  limit_state->timer.async_wait([limit_state](const boost::system::error_code& ec) {
    if (ec || limit_state->scope->ended) return;
    limit_state->passed = true;
    limit_state->scope->cancel();
  });
  struct StopTimer {
    asio::steady_timer& timer;
    ~StopTimer() { timer.cancel(); }
  } stop_timer{limit_state->timer};
  std::optional<T> value;
  try {
    value.emplace(co_await run_cancellable(std::move(task), limit_state->scope));
  } catch (...) {
    if (!limit_state->passed) throw;
  }
  if (limit_state->passed) co_return std::nullopt;
  co_return value;
}

// The same for a task without a value: true when it finished in time.
awaitable<bool> with_timeout(awaitable<void> task, std::chrono::steady_clock::duration limit);

// A mutex whose lock is awaited and may be held across awaits. Waiters are
// served in the order they asked.
class AsyncMutex {
 public:
  explicit AsyncMutex(asio::any_io_executor executor) : slot_(std::move(executor), 1) {}

  class Lock {
   public:
    explicit Lock(AsyncMutex* mutex) : mutex_(mutex) {}
    Lock(Lock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  awaitable<Lock> lock() {
    co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
    co_return Lock(this);
  }

 private:
  void unlock() { slot_.try_receive([](boost::system::error_code) {}); }

  // Holding the lock is having a message in this one-place channel.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

// A value that many tasks watch: every change wakes every waiter.
template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : value_(std::move(initial)) {}

  struct Snapshot {
    T value;
    std::uint64_t version;
  };

  Snapshot get() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  void set(T value) {
    modify([&](T& v) { v = std::move(value); });
  }

  // Changes the value under the lock and wakes every waiter.
  template <class Fn>
  void modify(Fn&& fn) {
    std::vector<std::shared_ptr<Channel>> waiters;
    {
      std::lock_guard lock(mutex_);
      fn(value_);
      ++version_;
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w->try_send(boost::system::error_code{});
  }

  // Completes once the version is newer than `seen`, with the newest snapshot.
  awaitable<Snapshot> changed(std::uint64_t seen) {
    for (;;) {
      std::shared_ptr<Channel> wake;
      {
        std::lock_guard lock(mutex_);
        if (version_ != seen) co_return Snapshot{value_, version_};
        wake = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
        waiters_.push_back(wake);
      }
      boost::system::error_code ec;
      co_await wake->async_receive(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        forget(wake);
        throw boost::system::system_error(ec);
      }
    }
  }

 private:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  void forget(const std::shared_ptr<Channel>& wake) {
    std::lock_guard lock(mutex_);
    std::erase(waiters_, wake);
  }

  mutable std::mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  std::vector<std::shared_ptr<Channel>> waiters_;
};

// Waiting for a while, injected so tests need no real time.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

class SteadySleeper final : public Sleeper {
 public:
  awaitable<void> sleep(std::chrono::milliseconds duration) override;
};

awaitable<void> sleep_for(std::chrono::milliseconds duration);

}  // namespace tessik::support
