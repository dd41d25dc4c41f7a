// Relaying an answer: a whole answer as one reply, a streamed one frame by
// frame. The streamed body relays the upstream's event stream unchanged, or
// through the translator when the formats differ; bounds every wait for the
// upstream by the stall limit; and ends with the translator's closing events,
// or with one error event in the client's format when the upstream breaks.
#pragma once

#include <memory>
#include <string>

#include "local_router/server/http_message.h"
#include "local_router/server/request_guard.h"
#include "local_router/strategies.h"
#include "local_router/upstream/call.h"

namespace tessik::local_router::server {

class RouterShared;

class StreamBody final : public FrameSource {
 public:
  StreamBody(GuardPtr guard, upstream::UpstreamReply reply, std::string backend, RouterShared& shared, bool anthropic);
  ~StreamBody() override;

  Task<bool> next(std::string& out) override;
  bool ready() const override;

  // From the thread's frame pool, like the request's other parts.
  static void* operator new(std::size_t bytes) { return frame_allocate(bytes); }
  static void operator delete(void* block, std::size_t bytes) { frame_deallocate(block, bytes); }

 private:
  // Counts a failure of the backend, marks the record "stream_error" and
  // appends the client's error event.
  void broken_stream(std::string& out);

  GuardPtr guard_;
  upstream::UpstreamResponse response_;
  std::unique_ptr<codec::StreamTranslator> translator_;
  std::optional<PooledString> first_;
  std::string backend_;
  RouterShared& shared_;
  bool anthropic_;
  bool done_ = false;
  PooledString piece_;  // a translated stream's upstream bytes, kept for the next piece
};

// The reply for the candidate that answered. A whole answer ends the guard's
// work (its usage is read from the body and it is recorded once written); a
// streamed one moves the guard into the body.
Response success_response(RouterShared& shared, GuardPtr guard, upstream::UpstreamReply reply,
                          const RouteCandidate& candidate, bool anthropic);

}  // namespace tessik::local_router::server
