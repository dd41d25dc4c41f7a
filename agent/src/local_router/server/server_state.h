// One running server as its listeners and connections see it: the
// listening sockets (one per loopback address), on the first router thread,
// which hand each connection they admit to the thread serving the fewest; the connections living on
// each thread; the one count of admitted connections that every thread
// shares; and how the server ends.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "local_router/server/handlers.h"
#include "local_router/task.h"
#include "support/async.h"

namespace tessik::local_router::server {

using Socket = asio::basic_stream_socket<asio::ip::tcp, IoExecutor>;
using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, IoExecutor>;
using Timer =
    asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, IoExecutor>;

class Connection;

struct ServerState {
  // The thread that listens.
  static constexpr std::size_t kListenerThread = 0;

  // One listening socket and its timer; touched on the listener's thread
  // only.
  struct Listener {
    std::unique_ptr<Acceptor> acceptor;
    std::unique_ptr<Timer> pause;  // the wait after a failed accept
    bool accepting = false;        // its accept loop runs
  };

  // What belongs to one router thread.
  struct Thread {
    std::vector<Connection*> connections;  // touched on that thread only
    // Its admitted connections, counted by the listener when it hands one
    // over and by the thread when one is gone.
    std::atomic<std::size_t> live{0};
  };

  ServerState(std::size_t thread_count, std::size_t listener_count)
      : threads(thread_count), listeners(listener_count), listening(listener_count) {}

  // Held by the server's handle, whose owner keeps it until the server has
  // ended; nothing on the router's threads keeps it alive.
  RouterShared* shared = nullptr;
  std::uint16_t port = 0;
  std::size_t max_connections = 0;
  std::vector<Thread> threads;

  // A deque: a listener added while the others accept leaves the ones
  // their accept loops hold where they are.
  std::deque<Listener> listeners;

  // Admitted connections on all threads: the connection limit is the
  // router's, not a thread's.
  std::atomic<std::size_t> live{0};
  std::atomic<bool> stopping{false};
  // Listeners not yet gone.
  std::atomic<std::size_t> listening;
  std::atomic<bool> ended_once{false};
  support::Watch<int> ended{0};  // 1 once every listener and connection is gone
  std::mutex end_mutex;
  std::condition_variable end_changed;
  bool ended_flag = false;

  // A listener is gone (its socket and timer destroyed on its thread).
  void listener_gone() {
    listening.fetch_sub(1);
    end_if_done();
  }

  // Takes a connection slot when one is free.
  bool try_admit() {
    auto n = live.load();
    while (n < max_connections)
      if (live.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }
  // The thread with the fewest connections, the first of them on a tie.
  std::size_t least_busy_thread() const {
    std::size_t best = 0;
    for (std::size_t i = 1; i < threads.size(); ++i)
      if (threads[i].live.load(std::memory_order_relaxed) < threads[best].live.load(std::memory_order_relaxed))
        best = i;
    return best;
  }
  // Gives a slot of thread `index` back, once the connection (and its
  // socket) is gone.
  void release(std::size_t index) {
    threads[index].live.fetch_sub(1);
    live.fetch_sub(1);
    end_if_done();
  }
  // The server has ended once it is stopping, the listeners are gone and no
  // connection is left; whoever sees that last says so, once. After that,
  // nothing touches `shared` any more.
  void end_if_done() {
    if (!stopping.load() || listening.load() != 0 || live.load() != 0) return;
    if (ended_once.exchange(true)) return;
    {
      std::lock_guard lock(end_mutex);
      ended_flag = true;
    }
    end_changed.notify_all();
    ended.set(1);
  }
};

}  // namespace tessik::local_router::server
