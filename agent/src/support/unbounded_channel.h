// A channel without a capacity: sending never waits and never fails while the
// receiver is there. Many senders, one receiver. The channel closes when the
// last sender is gone; the receiver still takes what was sent before.
//
// Waiting for a message and taking it are two steps (`wait`, then
// `try_receive`), so a wait may lose a race (`a || b`) without losing the
// message: nothing is taken until the receiver asks for it.
//
//   auto [sender, receiver] = make_unbounded_channel<Command>(executor);
//   sender.send(Command{...});                  // any thread
//   co_await receiver.wait();                   // the receiving task
//   while (auto command = receiver.try_receive()) ...
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/awaitable.h"

namespace tessik::support {

namespace detail {
template <class T>
struct UnboundedState {
  explicit UnboundedState(const asio::any_io_executor& executor) : wake(executor, 1) {}

  std::mutex mutex;
  std::deque<T> queue;
  bool closed = false;         // every sender is gone
  bool receiver_gone = false;  // sending is pointless
  // Holds one token while something new may be there to see.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;

  void signal() { wake.try_send(boost::system::error_code{}); }
};

// Shared by every copy of one sender; the last copy to go closes the channel.
template <class T>
struct SenderLife {
  explicit SenderLife(std::shared_ptr<UnboundedState<T>> s) : state(std::move(s)) {}
  ~SenderLife() {
    {
      std::lock_guard lock(state->mutex);
      state->closed = true;
    }
    state->signal();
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
    {
      std::lock_guard lock(state.mutex);
      if (state.receiver_gone) return false;
      state.queue.push_back(std::move(value));
    }
    state.signal();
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
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->queue.empty() || state_->closed) co_return;
      }
      co_await state_->wake.async_receive(asio::use_awaitable);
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

// A new channel whose receiver waits on `executor`.
template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel(const asio::any_io_executor& executor) {
  auto state = std::make_shared<detail::UnboundedState<T>>(executor);
  return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace tessik::support
