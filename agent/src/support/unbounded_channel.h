// A channel without a capacity: sending never waits and never fails while the
// receiver is there. Many senders, one receiver. The channel closes when the
// last sender is gone; the receiver still takes what was sent before.
//
// Waiting for a message and taking it are two steps (`wait`, then
// `try_receive`), so a wait may lose a race (`a || b`) without losing the
// message: nothing is taken until the receiver asks for it.
//
//   auto [sender, receiver] = make_unbounded_channel<Command>();
//   sender.send(Command{...});                  // any thread
//   co_await receiver.wait();                   // the receiving task
//   while (auto command = receiver.try_receive()) ...
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "support/awaitable.h"

namespace tessik::support {

namespace detail {
template <class T>
struct UnboundedState {
  using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  std::mutex mutex;
  std::deque<T> queue;
  bool closed = false;         // every sender is gone
  bool receiver_gone = false;  // sending is pointless
  // The receiver's current wait, if it waits. Each wait has a channel of its
  // own, so one that lost a race leaves nothing behind to swallow a wake-up.
  std::shared_ptr<Wake> waiter;

  // Call with `mutex` held; wake the returned waiter after letting go.
  std::shared_ptr<Wake> take_waiter() { return std::exchange(waiter, nullptr); }
  static void wake(const std::shared_ptr<Wake>& w) {
    if (w) w->try_send(boost::system::error_code{});
  }
};

// Shared by every copy of one sender; the last copy to go closes the channel.
template <class T>
struct SenderLife {
  explicit SenderLife(std::shared_ptr<UnboundedState<T>> s) : state(std::move(s)) {}
  ~SenderLife() {
    std::shared_ptr<typename UnboundedState<T>::Wake> waiter;
    {
      std::lock_guard lock(state->mutex);
      state->closed = true;
      waiter = state->take_waiter();
    }
    UnboundedState<T>::wake(waiter);
  }
  SenderLife(const SenderLife&) = delete;
  SenderLife& operator=(const SenderLife&) = delete;
  std::shared_ptr<UnboundedState<T>> state;
};
}  // namespace detail

template <class T>
class UnboundedSender {
 public:
  explicit UnboundedSender(std::shared_ptr<detail::UnboundedState<T>> state)
      : life_(std::make_shared<detail::SenderLife<T>>(std::move(state))) {}

  // Queues the value; false when the receiver is gone (the value is dropped).
  bool send(T value) const {
    auto& state = *life_->state;
    std::shared_ptr<typename detail::UnboundedState<T>::Wake> waiter;
    {
      std::lock_guard lock(state.mutex);
      if (state.receiver_gone) return false;
      state.queue.push_back(std::move(value));
      waiter = state.take_waiter();
    }
    detail::UnboundedState<T>::wake(waiter);
    return true;
  }

 private:
  std::shared_ptr<detail::SenderLife<T>> life_;
};

template <class T>
class UnboundedReceiver {
 public:
  explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedState<T>> state) : state_(std::move(state)) {}
  UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver& operator=(UnboundedReceiver&&) noexcept = default;
  UnboundedReceiver(const UnboundedReceiver&) = delete;
  UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
  ~UnboundedReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
  }

  // The oldest value, if one is queued.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  // True once every sender is gone and nothing is left to take.
  bool finished() {
    std::lock_guard lock(state_->mutex);
    return state_->closed && state_->queue.empty();
  }

  // Completes when a value is queued or the channel is finished. Cancelling
  // it takes nothing from the queue.
  awaitable<void> wait() {
    using Wake = typename detail::UnboundedState<T>::Wake;
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
      std::shared_ptr<Wake> wake;
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->queue.empty() || state_->closed) co_return;
        wake = std::make_shared<Wake>(executor, 1);
        state_->waiter = wake;
      }
      boost::system::error_code ec;
      co_await wake->async_receive(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        std::lock_guard lock(state_->mutex);
        if (state_->waiter == wake) state_->waiter.reset();
        throw boost::system::system_error(ec);
      }
    }
  }

  // The next value, or none once the channel is finished.
  awaitable<std::optional<T>> receive() {
    for (;;) {
      if (auto value = try_receive()) co_return value;
      if (finished()) co_return std::nullopt;
      co_await wait();
    }
  }

 private:
  std::shared_ptr<detail::UnboundedState<T>> state_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel() {
  auto state = std::make_shared<detail::UnboundedState<T>>();
  return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace tessik::support
