// The listening side: one socket per loopback address listens on the port,
// on the first router thread, and hands each connection it admits to the
// thread that serves the fewest, which then serves it to the end.
//
// The port is this server's alone on both loopback addresses. "localhost"
// is ::1 before 127.0.0.1 for many clients, so a port held on 127.0.0.1
// only would let another program of the same user listen on [::1] and be
// sent the requests, keys and all, of every client that tries IPv6 first;
// the router listens on [::1] too, and serves there. Each socket is bound
// without SO_REUSEPORT: a group of listeners sharing a port would admit any
// later socket of the same user, which the system would then hand a share
// of the connections (and the keys they carry), and a member of such a
// group can replace or remove whatever program the group steers
// connections with. Together the threads admit at most `max_connections`
// connections, and only from loopback peers; the rest are closed at once.
#include "local_router/server/bound_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "local_router/server/connection.h"
#include "local_router/server/io_threads.h"
#include "local_router/server/router_shared.h"
#include "local_router/server/server_state.h"
#include "support/loopback_address.h"

namespace tessik::local_router::server {

namespace {

using tcp = asio::ip::tcp;

constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

bool is_loopback_peer(const tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  if (address.is_v6()) {
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes()[0] == 127;
    return v6.is_loopback();
  }
  return false;
}

// A socket listening on the loopback address of `family` (AF_INET:
// 127.0.0.1, AF_INET6: ::1 and nothing else) at `port`, or the errno of the
// step that failed. SO_REUSEADDR lets a restart bind while the last run's
// connections wait out their TIME_WAIT; it lets no other socket bind beside
// a listener.
struct Listening {
  int fd = -1;
  int error = 0;
};

Listening listen_on(int family, std::uint16_t port) {
  Listening l;
  l.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.fd < 0) {
    l.error = errno;
    return l;
  }
  const int one = 1;
  const auto address = support::loopback_address(family, port);
  const bool ipv6 = family == AF_INET6;
  if ((ipv6 && ::setsockopt(l.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) ||
      ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(l.fd, address.get(), address.size()) != 0 || ::listen(l.fd, SOMAXCONN) != 0) {
    l.error = errno;
    ::close(l.fd);
    l.fd = -1;
  }
  return l;
}

// The machine has no IPv6 loopback (IPv6 switched off or not built in):
// there is no [::1] to hold or to serve on.
bool no_ipv6_loopback(int error) { return error == EAFNOSUPPORT || error == EADDRNOTAVAIL || error == EPROTONOSUPPORT; }

// How often a port the system picked is tried again when its [::1] twin is
// taken.
constexpr int kPickedPortTries = 8;

void report_failed_connection(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted)
      std::fprintf(stderr, "local router: a connection task failed: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "local router: a connection task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "local router: a connection task failed: an unknown error\n");
  }
}

// On thread `index`: starts serving a connection the listener admitted for
// it. One handed over after the server began to stop is closed instead: the
// thread's stop has run or is queued behind, and it would miss it.
void start_connection(const std::shared_ptr<ServerState>& state, std::size_t index, Socket socket) {
  if (state->stopping) {
    boost::system::error_code ignored;
    socket.close(ignored);
    state->release(index);
    return;
  }
  auto& shared = *state->shared;
  auto connection = std::make_shared<Connection>(std::move(socket),
                                                 ServerCtx{state->shared, state->port, &shared.upstream(index), index});
  state->threads[index].connections.push_back(connection.get());
  const auto executor = shared.threads().executor(index);
  asio::co_spawn(executor, connection->serve(),
                 asio::bind_cancellation_slot(
                     connection->stop_slot(), [state, index, connection, executor](std::exception_ptr failure) mutable {
                       report_failed_connection(failure);
                       // The task that ran the connection is still winding up
                       // here: the connection (and the signal it listens to)
                       // goes once that is over.
                       asio::post(executor, [state, index, connection = std::move(connection)]() mutable {
                         std::erase(state->threads[index].connections, connection.get());
                         connection.reset();
                         state->release(index);
                       });
                     }));
}

// On the listener's thread, for listener `which`. Each connection is
// accepted straight onto the io_context of the thread that will serve it,
// chosen as the accept starts, so it is never moved from one thread's
// reactor to another's.
Task<void> accept_loop(std::shared_ptr<ServerState> state, std::size_t which) {
  auto& threads = state->shared->threads();
  auto& listener = state->listeners[which];
  for (;;) {
    const std::size_t target = state->least_busy_thread();
    auto [ec, socket] = co_await listener.acceptor->async_accept(threads.executor(target), await_tuple());
    if (!listener.acceptor->is_open()) break;  // the server stopped
    if (ec) {
      // Out of descriptors, say: pause, then go on accepting.
      listener.pause->expires_after(kAcceptRetry);
      (void)co_await listener.pause->async_wait(await_tuple());
      if (!listener.acceptor->is_open()) break;
      continue;
    }
    boost::system::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error);
    if (peer_error || !is_loopback_peer(peer) || !state->try_admit()) {
      // Closed at once, without reading or writing a byte.
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    state->threads[target].live.fetch_add(1);
    asio::post(threads.executor(target), [state, target, socket = std::move(socket)]() mutable {
      start_connection(state, target, std::move(socket));
    });
  }
}

// On the listener's thread: listener `which` and its timer go.
void end_listener(ServerState& state, std::size_t which) {
  state.listeners[which].acceptor.reset();
  state.listeners[which].pause.reset();
  state.listener_gone();
}

// On thread `index`: ends its connections, and closes the listeners where
// they live. Each listener goes once its accept loop has wound up.
void stop_thread(const std::shared_ptr<ServerState>& state, std::size_t index) {
  if (index == ServerState::kListenerThread) {
    for (std::size_t which = 0; which < state->listeners.size(); ++which) {
      auto& listener = state->listeners[which];
      boost::system::error_code ignored;
      if (listener.acceptor) listener.acceptor->close(ignored);
      if (listener.pause) listener.pause->cancel();
      if (!listener.accepting) end_listener(*state, which);
    }
  }
  // Each ends at once; they leave the list as their tasks wind up.
  auto& slot = state->threads[index];
  for (auto* connection : std::vector<Connection*>(slot.connections)) connection->stop();
}

}  // namespace

std::uint16_t ServerHandle::port() const { return state_->port; }

void ServerHandle::stop() {
  if (state_->stopping.exchange(true)) return;
  auto& threads = shared_->threads();
  for (std::size_t i = 0; i < threads.size(); ++i)
    asio::post(threads.executor(i), [state = state_, i] { stop_thread(state, i); });
}

support::awaitable<void> ServerHandle::shutdown() {
  stop();
  auto snapshot = state_->ended.get();
  while (snapshot.value == 0) snapshot = co_await state_->ended.changed(snapshot.version);
}

void ServerHandle::stop_and_wait() {
  stop();
  std::unique_lock lock(state_->end_mutex);
  state_->end_changed.wait(lock, [&] { return state_->ended_flag; });
}

// One listening socket, not yet handed to a thread.
struct ListeningFd {
  int fd = -1;
  bool ipv6 = false;
};

struct BoundServer::Impl {
  // 127.0.0.1, then ::1 where the machine has it; or ::1 alone.
  std::vector<ListeningFd> sockets;
  std::uint16_t port = 0;
  ~Impl() {
    for (const auto& socket : sockets)
      if (socket.fd >= 0) ::close(socket.fd);
  }
};

BoundServer::BoundServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BoundServer::BoundServer(BoundServer&&) noexcept = default;
BoundServer& BoundServer::operator=(BoundServer&&) noexcept = default;
BoundServer::~BoundServer() = default;

std::uint16_t BoundServer::port() const { return impl_->port; }

bool BoundServer::holds_ipv6() const {
  return std::any_of(impl_->sockets.begin(), impl_->sockets.end(), [](const ListeningFd& s) { return s.ipv6; });
}

Result<BoundServer> BoundServer::bind(std::uint16_t port, Loopback loopback) {
  for (int attempt = 1;; ++attempt) {
    const auto v4 = listen_on(AF_INET, port);
    if (v4.fd < 0) {
      if (v4.error == EADDRINUSE)
        return fail("Port {} is already in use. Pick another port in the router settings.", port);
      return fail("Cannot listen on 127.0.0.1:{}: {}", port, std::strerror(v4.error));
    }
    auto impl = std::make_unique<Impl>();
    impl->sockets.push_back({v4.fd, false});
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(v4.fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
      return fail("Cannot read the listening address: {}", std::strerror(errno));
    impl->port = ntohs(local.sin_port);
    if (loopback == Loopback::Ipv4Only) return BoundServer(std::move(impl));

    // The same port on [::1], so that no one else can listen there.
    const auto v6 = listen_on(AF_INET6, impl->port);
    if (v6.fd >= 0) {
      impl->sockets.push_back({v6.fd, true});
    } else if (v6.error == EADDRINUSE) {
      // A port the system picked for 127.0.0.1 may be taken on [::1]: pick
      // again (the socket on 127.0.0.1 closes with `impl`).
      if (port == 0 && attempt < kPickedPortTries) continue;
      return fail("Port {} is already in use. Pick another port in the router settings.", impl->port);
    } else if (!no_ipv6_loopback(v6.error)) {
      return fail("Cannot listen on [::1]:{}: {}", impl->port, std::strerror(v6.error));
    }
    return BoundServer(std::move(impl));
  }
}

Result<BoundServer, BindError> BoundServer::bind_ipv6(std::uint16_t port) {
  const auto v6 = listen_on(AF_INET6, port);
  if (v6.fd < 0) {
    if (v6.error == EADDRINUSE)
      return BindError{
          {fmt::format("Port {} is already in use. Pick another port in the router settings.", port)},
          BindFailure::InUse};
    if (no_ipv6_loopback(v6.error))
      return BindError{{"This computer has no IPv6 loopback address"}, BindFailure::NoAddress};
    return BindError{{fmt::format("Cannot listen on [::1]:{}: {}", port, std::strerror(v6.error))},
                     BindFailure::Failed};
  }
  auto impl = std::make_unique<Impl>();
  impl->sockets.push_back({v6.fd, true});
  impl->port = port;
  if (port == 0) {
    sockaddr_in6 local{};
    socklen_t size = sizeof local;
    if (::getsockname(v6.fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) impl->port = ntohs(local.sin6_port);
  }
  return BoundServer(std::move(impl));
}

namespace {

// On the listener's thread: listener `which` takes over `socket` and starts
// accepting. A socket that cannot be taken over accepts nothing; the stop
// ends its listener as it would one that never started.
void start_listener(const std::shared_ptr<ServerState>& state, std::size_t which, ListeningFd socket,
                    const IoExecutor& executor) {
  auto& listener = state->listeners[which];
  boost::system::error_code ec;
  listener.acceptor = std::make_unique<Acceptor>(executor);
  listener.acceptor->assign(socket.ipv6 ? tcp::v6() : tcp::v4(), socket.fd, ec);
  if (ec) {
    ::close(socket.fd);
    listener.acceptor.reset();
    std::fprintf(stderr, "local router: cannot listen: %s\n", ec.message().c_str());
    return;
  }
  listener.pause = std::make_unique<Timer>(executor);
  // Stopped before the listener started: its stop, queued behind this, ends
  // the listener.
  if (state->stopping) return;
  listener.accepting = true;
  asio::co_spawn(executor, accept_loop(state, which), [state, which](std::exception_ptr failure) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "local router: server task ended abnormally: %s\n", e.what());
      }
    }
    end_listener(*state, which);
  });
}

}  // namespace

ServerHandle BoundServer::serve(std::shared_ptr<RouterShared> shared) && {
  auto& threads = shared->threads();
  auto sockets = std::exchange(impl_->sockets, {});
  auto state = std::make_shared<ServerState>(threads.size(), sockets.size());
  state->shared = shared.get();
  state->port = impl_->port;
  state->max_connections = shared->limits.max_connections;
  const auto executor = threads.executor(ServerState::kListenerThread);
  asio::post(executor, [state, sockets = std::move(sockets), executor] {
    for (std::size_t which = 0; which < sockets.size(); ++which) start_listener(state, which, sockets[which], executor);
  });
  return ServerHandle(std::move(shared), std::move(state));
}

void ServerHandle::listen_also(BoundServer&& more) {
  auto sockets = std::exchange(more.impl_->sockets, {});
  const auto executor = shared_->threads().executor(ServerState::kListenerThread);
  asio::post(executor, [state = state_, sockets = std::move(sockets), executor] {
    for (const auto& socket : sockets) {
      // Counted before the stop is looked at, so the server cannot be taken
      // for ended in between.
      state->listening.fetch_add(1);
      if (state->stopping) {
        // Its stop may have run already, and would miss a listener added now.
        ::close(socket.fd);
        state->listener_gone();
        continue;
      }
      state->listeners.emplace_back();
      start_listener(state, state->listeners.size() - 1, socket, executor);
    }
  });
}

}  // namespace tessik::local_router::server
