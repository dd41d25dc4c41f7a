// The listening side: a listener on each router thread, all bound to the
// same port with SO_REUSEPORT, so the system hands each new connection to
// one of the threads, which then serves it to the end. Together the threads
// admit at most `max_connections` connections, and only from loopback
// peers; the rest are closed at once.
#include "local_router/server/bound_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "local_router/server/connection.h"
#include "local_router/server/io_threads.h"
#include "local_router/server/router_shared.h"
#include "local_router/server/server_state.h"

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

// A socket bound to 127.0.0.1:`port`, or the errno of the step that failed.
struct Bound {
  int fd = -1;
  int error = 0;
};

Bound bind_loopback(std::uint16_t port, bool reuse_port) {
  Bound b;
  b.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (b.fd < 0) {
    b.error = errno;
    return b;
  }
  const int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(b.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      (reuse_port && ::setsockopt(b.fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) ||
      ::bind(b.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    b.error = errno;
    ::close(b.fd);
    b.fd = -1;
  }
  return b;
}

// A listening socket that joins the port's group of listeners.
int listen_on(std::uint16_t port, int* error) {
  auto b = bind_loopback(port, true);
  if (b.fd >= 0 && ::listen(b.fd, SOMAXCONN) != 0) {
    b.error = errno;
    ::close(b.fd);
    b.fd = -1;
  }
  *error = b.error;
  return b.fd;
}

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

// Starts serving an accepted connection on thread `index`.
void start_connection(const std::shared_ptr<ServerState>& state, std::size_t index, Socket socket) {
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
                         state->release();
                       });
                     }));
}

Task<void> accept_loop(std::shared_ptr<ServerState> state, std::size_t index) {
  auto& slot = state->threads[index];
  for (;;) {
    auto [ec, socket] = co_await slot.acceptor->async_accept(await_tuple());
    if (!slot.acceptor->is_open()) break;  // the server stopped
    if (ec) {
      // Out of descriptors, say: pause, then go on accepting.
      slot.pause->expires_after(kAcceptRetry);
      (void)co_await slot.pause->async_wait(await_tuple());
      if (!slot.acceptor->is_open()) break;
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
    start_connection(state, index, std::move(socket));
  }
}

// On thread `index`: its listener and timer go.
void end_listener(ServerState& state, std::size_t index) {
  auto& slot = state.threads[index];
  slot.acceptor.reset();
  slot.pause.reset();
  state.thread_stopped();
}

// On thread `index`: closes its listener and ends its connections. The
// listener goes once its accept loop has wound up.
void stop_thread(const std::shared_ptr<ServerState>& state, std::size_t index) {
  auto& slot = state->threads[index];
  boost::system::error_code ignored;
  if (slot.acceptor) slot.acceptor->close(ignored);
  if (slot.pause) slot.pause->cancel();
  // Each ends at once; they leave the list as their tasks wind up.
  for (auto* connection : std::vector<Connection*>(slot.connections)) connection->stop();
  if (!slot.accepting) end_listener(*state, index);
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

struct BoundServer::Impl {
  int fd = -1;  // listening, not yet handed to a thread
  std::uint16_t port = 0;
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

BoundServer::BoundServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BoundServer::BoundServer(BoundServer&&) noexcept = default;
BoundServer& BoundServer::operator=(BoundServer&&) noexcept = default;
BoundServer::~BoundServer() = default;

std::uint16_t BoundServer::port() const { return impl_->port; }

Result<BoundServer> BoundServer::bind(std::uint16_t port) {
  auto failed = [port](int error) -> Error {
    if (error == EADDRINUSE) return fail("Port {} is already in use. Pick another port in the router settings.", port);
    return fail("Cannot listen on 127.0.0.1:{}: {}", port, std::strerror(error));
  };
  if (port != 0) {
    // Listeners that share a port with SO_REUSEPORT would also share it with
    // another program that did the same; a plain bind first tells whether
    // anything else holds the port.
    auto probe = bind_loopback(port, false);
    if (probe.fd < 0) return failed(probe.error);
    ::close(probe.fd);
  }
  int error = 0;
  const int fd = listen_on(port, &error);
  if (fd < 0) return failed(error);
  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
    return fail("Cannot read the listening address: {}", std::strerror(errno));
  impl->port = ntohs(local.sin_port);
  return BoundServer(std::move(impl));
}

ServerHandle BoundServer::serve(std::shared_ptr<RouterShared> shared) && {
  auto& threads = shared->threads();
  auto state = std::make_shared<ServerState>();
  state->shared = shared.get();
  state->port = impl_->port;
  state->max_connections = shared->limits.max_connections;
  state->threads.resize(threads.size());
  state->stops_left = threads.size();
  // The bound socket listens on the first thread; every other thread gets a
  // listener of its own on the same port. One that cannot be had leaves its
  // thread without a listener: the others take its share.
  std::vector<int> fds(threads.size(), -1);
  fds[0] = std::exchange(impl_->fd, -1);
  for (std::size_t i = 1; i < threads.size(); ++i) {
    int error = 0;
    fds[i] = listen_on(state->port, &error);
  }
  for (std::size_t i = 0; i < threads.size(); ++i) {
    asio::post(threads.executor(i), [state, i, fd = fds[i], executor = threads.executor(i)] {
      auto& slot = state->threads[i];
      if (fd < 0) return;
      boost::system::error_code ec;
      slot.acceptor = std::make_unique<Acceptor>(executor);
      slot.acceptor->assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        slot.acceptor.reset();
        return;
      }
      slot.pause = std::make_unique<Timer>(executor);
      // Stopped before this thread started listening: its stop, queued
      // behind this, ends the listener.
      if (state->stopping) return;
      slot.accepting = true;
      asio::co_spawn(executor, accept_loop(state, i), [state, i](std::exception_ptr failure) {
        if (failure) {
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "local router: server task ended abnormally: %s\n", e.what());
          }
        }
        end_listener(*state, i);
      });
    });
  }
  return ServerHandle(std::move(shared), std::move(state));
}

}  // namespace tessik::local_router::server
