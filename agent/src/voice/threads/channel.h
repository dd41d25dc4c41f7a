// An unbounded first-in-first-out channel between the voice threads. Any
// number of senders, one receiver. Receiving ends when every sender is gone
// or the channel was closed (in both cases after the queued messages);
// sending fails once the receiver is gone or the channel was closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessik::voice {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_gone = false;
  bool closed = false;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_all();
  }

  // Queues the message; false (the message dropped) when nobody will receive it.
  bool send(T message) const {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone || state_->closed) return false;
    state_->queue.push_back(std::move(message));
    state_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Ends a channel from outside: senders fail from then on, and the receiver
// gets what was already queued, then the end.
template <class T>
class ChannelCloser {
 public:
  explicit ChannelCloser(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  void close() const {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->ready.notify_all();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { release(); }

  // The next message; nothing once the channel has ended.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0 || state_->closed; });
    return pop();
  }

  // The next message if one comes within `limit`; `ended` tells a closed
  // channel from a time-out.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> limit, bool* ended = nullptr) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, limit,
                           [&] { return !state_->queue.empty() || state_->senders == 0 || state_->closed; });
    auto message = pop();
    if (ended) *ended = !message && (state_->senders == 0 || state_->closed);
    return message;
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return pop();
  }

  ChannelCloser<T> closer() const { return ChannelCloser<T>(state_); }

 private:
  std::optional<T> pop() {
    if (state_->queue.empty()) return std::nullopt;
    T message = std::move(state_->queue.front());
    state_->queue.pop_front();
    return message;
  }
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tessik::voice
