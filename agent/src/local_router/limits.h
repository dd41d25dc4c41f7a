// The router's fixed sizes and time limits. The manager carries one record for
// its whole life and hands it to every server it starts; nothing changes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tessik::local_router {

struct RouterLimits {
  // A larger declared or actual request body is refused with 413.
  std::uint64_t max_body_bytes = 16 * 1024 * 1024;
  // Client connections served at once; the rest are closed on arrival.
  std::size_t max_connections = 32;
  // The largest whole (not streamed) upstream reply collected.
  std::uint64_t max_upstream_bytes = 64 * 1024 * 1024;
  // Reading one request's header block.
  std::chrono::milliseconds header_timeout{10'000};
  // Reading the whole request body; passing it gives 408.
  std::chrono::milliseconds body_timeout{30'000};
  // Waiting for the upstream's response head, and for each chunk before a
  // streamed reply is committed to the client.
  std::chrono::milliseconds first_byte_timeout{120'000};
  // Waiting for each next upstream chunk once the stream is committed.
  std::chrono::milliseconds stall_timeout{120'000};
  // The whole fallback run of one request (passing it gives 504); also
  // collecting a whole reply and reading a failure body.
  std::chrono::milliseconds total_timeout{300'000};
  // Writing one piece of a reply to the client: the head, a whole body or one
  // frame of a stream. A client that stops reading is cut off after it, so it
  // cannot hold a connection slot (and an upstream connection) forever.
  std::chrono::milliseconds write_timeout{30'000};
};

}  // namespace tessik::local_router
