// The accounting of one chat request. The guard is made when chat handling
// starts and filled in as the request goes; when it goes away, however the
// request ended, it completes the record (duration, "client_closed" when no
// reply was finished, token counts), charges the tokens to the answering
// backend's quota and hands the record to the request log: exactly once.
// Guards are kept per thread once done, so a request's record reuses the
// memory of an earlier one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "local_router/request_log.h"
#include "local_router/upstream/usage.h"

namespace tessik::local_router::server {

class RouterShared;

// Appends "req-{ms:x}-{counter:04x}".
void append_request_id(std::string& out, std::uint64_t wall_ms);

// A guard for a request starting now on `route`; `shared` outlives it (the
// request's server holds it).
GuardPtr start_request(RouterShared& shared, std::string_view route);

class RequestGuard {
 public:
  RequestGuard(const RequestGuard&) = delete;
  RequestGuard& operator=(const RequestGuard&) = delete;

  RequestRecord record;
  upstream::UsageTap tap;
  // The answering backend and how long its attempt took, for the quota.
  std::optional<std::pair<std::string, std::uint64_t>> usage_target;
  bool finished = false;
  // A whole answer's token counts are read from its body once it has been
  // written (or abandoned), off the time the client waits for.
  bool usage_in_body = false;

  // Reads the counts when `usage_in_body` says so; once.
  void read_usage(std::string_view body) noexcept;

  RouterShared& shared() const { return *shared_; }

 private:
  friend struct GuardEnd;
  friend GuardPtr start_request(RouterShared& shared, std::string_view route);
  RequestGuard() = default;
  void start(RouterShared& shared, std::string_view route);
  // Completes and hands over the record.
  void end() noexcept;

  RouterShared* shared_ = nullptr;
  std::uint64_t started_ = 0;
};

}  // namespace tessik::local_router::server
