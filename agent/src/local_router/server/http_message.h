// The router's view of one HTTP exchange, free of the HTTP library: the
// request head with a body still to be read, and the response, whole or as
// frames produced one after another.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "local_router/frame_pool.h"
#include "local_router/task.h"

namespace tessik::local_router::server {

class RequestGuard;

// Ends a guard's request (records it) and keeps the guard for another.
struct GuardEnd {
  void operator()(RequestGuard* guard) const noexcept;
  static void destroy(RequestGuard* guard) noexcept;
};
using GuardPtr = std::unique_ptr<RequestGuard, GuardEnd>;

struct Header {
  std::string_view name;
  std::string_view value;
};

// Views into the connection's buffers, valid while the request is handled.
struct Headers {
  std::vector<Header> items;

  // Names compare without regard to ASCII case.
  std::optional<std::string_view> first(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

enum class BodyError { TooLarge, TimedOut, Failed };

// The request body, read once. The text is the connection's own buffer,
// valid while the request is handled.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual Task<std::variant<std::string_view, BodyError>> read_all(std::uint64_t max_bytes,
                                                                   std::chrono::milliseconds limit) = 0;
};

struct Request {
  std::string_view method;
  std::string_view target;  // as sent: path and query
  Headers headers;
  BodySource* body = nullptr;

  // The target without its query.
  std::string_view path() const;
};

// A streamed body: each call appends the next frame to the connection's
// output (an empty frame is allowed), or gives false at the end.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual Task<bool> next(std::string& out) = 0;
  // True when the next call answers without waiting for the network, so
  // its frame can go out in the same write as the ones before.
  virtual bool ready() const { return false; }
};

struct Response {
  std::uint16_t status = 200;
  PooledVector<std::pair<PooledString, PooledString>> headers;
  PooledString body;                    // a whole body
  std::unique_ptr<FrameSource> stream;  // or a streamed one (chunked)
  // A chat request's guard for a whole reply: dropped, and so recorded, once
  // the reply has been written or abandoned.
  GuardPtr guard;

  Response();
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::optional<std::string_view> header(std::string_view name) const;
};

bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace tessik::local_router::server
