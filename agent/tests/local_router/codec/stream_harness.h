// Drives a StreamTranslator the way the router's request path does, so that
// tests see what a client would receive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_router/codec/neutral.h"

namespace tessik::local_router::codec::test {

ResponseMeta fixture_meta();

struct StreamRun {
  std::string output;                  // every frame produced, in order
  std::optional<DecodeError> error;    // the failure that ended the stream
  std::optional<NeutralResult> result;
};

// Feeds the chunks in order, then finishes, stopping at the first error.
// Made-up call ids count up from call_000000000000000000000001.
StreamRun run_translator(bool upstream_is_anthropic, bool client_is_anthropic, bool include_usage,
                         const std::vector<std::string_view>& chunks);

// The body cut after every blank line, as an upstream sends its events.
std::vector<std::string_view> event_chunks(std::string_view body);

// What the client receives: the frames, and after a failure that came once
// frames had gone out, the interrupted-stream frame. A failure before any
// frame is a failed attempt the client never sees.
std::string client_view(const StreamRun& run, bool client_is_anthropic);

}  // namespace tessik::local_router::codec::test
