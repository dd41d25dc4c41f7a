// One running server as its listeners and connections see it: a listener on
// each router thread (SO_REUSEPORT, so the system spreads new connections
// over them), the connections live on each thread, the one count of
// admitted connections that every thread shares, and how the server ends.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "local_router/server/handlers.h"
#include "local_router/server/task.h"
#include "support/async.h"

namespace tessik::local_router::server {

using Socket = asio::basic_stream_socket<asio::ip::tcp, IoExecutor>;
using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, IoExecutor>;
using Timer =
    asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, IoExecutor>;

class Connection;

struct ServerState {
  // What belongs to one router thread; touched on that thread only.
  struct Thread {
    std::unique_ptr<Acceptor> acceptor;  // none on a thread without a listener
    std::unique_ptr<Timer> pause;        // the wait after a failed accept
    bool accepting = false;              // its accept loop runs
    std::vector<Connection*> connections;
  };

  // Held by the server's handle, whose owner keeps it until the server has
  // ended; nothing on the router's threads keeps it alive.
  RouterShared* shared = nullptr;
  std::uint16_t port = 0;
  std::size_t max_connections = 0;
  std::vector<Thread> threads;

  // Admitted connections on all threads: the connection limit is the
  // router's, not a thread's.
  std::atomic<std::size_t> live{0};
  std::atomic<bool> stopping{false};
  // Threads whose listener is not gone yet.
  std::atomic<std::size_t> stops_left{0};
  std::atomic<bool> ended_once{false};
  support::Watch<int> ended{0};  // 1 once every listener and connection is gone
  std::mutex end_mutex;
  std::condition_variable end_changed;
  bool ended_flag = false;

  // A thread's listener is gone (its socket and timer destroyed on it).
  void thread_stopped() {
    stops_left.fetch_sub(1);
    end_if_done();
  }

  // Takes a connection slot when one is free.
  bool try_admit() {
    auto n = live.load();
    while (n < max_connections)
      if (live.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }
  // Gives a slot back, once the connection (and its socket) is gone.
  void release() {
    live.fetch_sub(1);
    end_if_done();
  }
  // The server has ended once it is stopping, every listener is gone and no
  // connection is left; whoever sees that last says so, once. After that,
  // nothing touches `shared` any more.
  void end_if_done() {
    if (!stopping.load() || stops_left.load() != 0 || live.load() != 0) return;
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
