// Finished keep-alive connections of an HTTP client, waiting for the next
// exchange with the same server (the connections are the core's, in
// http_connection.h; this header needs none of Asio).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/http_target.h"

namespace tessik::support {

// Finished keep-alive connections, newest last. Takes no lock: a client
// shared between threads holds its own around it.
template <class Connection>
class HttpIdlePool {
 public:
  struct Limits {
    // Kept per server; more are closed. 0 turns reuse off.
    std::size_t max_per_host = 32;
    // An idle connection older than this is closed instead of reused.
    std::chrono::milliseconds idle_timeout{20'000};
  };

  explicit HttpIdlePool(Limits limits) : limits_(limits) {}

  // The newest usable connection to the target's server, if any; the
  // unusable ones met on the way are closed.
  std::unique_ptr<Connection> take(const HttpTarget& target) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = idle_.end(); it != idle_.begin();) {
      --it;
      if (!same_server(**it, target.tls, target.host, target.port)) continue;
      auto conn = std::move(*it);
      idle_.erase(it);
      const auto idle = now - conn->idle_since;
      if (idle < limits_.idle_timeout && (idle < kTrustedIdle || conn->looks_reusable())) return conn;
      it = idle_.end();  // the list changed: look again from the newest
    }
    return nullptr;
  }

  void put(std::unique_ptr<Connection> conn) {
    if (limits_.max_per_host == 0) return;
    conn->idle_since = std::chrono::steady_clock::now();
    std::size_t same = 0;
    auto oldest = idle_.end();
    for (auto it = idle_.begin(); it != idle_.end(); ++it)
      if (same_server(**it, conn->to_tls, conn->host, conn->port) && same++ == 0) oldest = it;
    if (same >= limits_.max_per_host) idle_.erase(oldest);
    idle_.push_back(std::move(conn));
  }

  std::size_t size() const { return idle_.size(); }

 private:
  // A connection idle for less than this is taken as still open: a server
  // closes an idle connection after seconds, not at once, and one that did
  // anyway is replaced by the sender's retry. Older ones are looked at first.
  static constexpr auto kTrustedIdle = std::chrono::seconds(1);

  static bool same_server(const Connection& c, bool tls, const std::string& host, const std::string& port) {
    return c.to_tls == tls && c.port == port && c.host == host;
  }

  Limits limits_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace tessik::support
