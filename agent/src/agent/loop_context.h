// What the claim loop and the approval loop share while the agent loop runs,
// and the rhythm they keep.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "agent/agent_event.h"
#include "client/api_client.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"

namespace tessik::agent {

using namespace std::chrono_literals;

// The loop's only error: the cloud rejected the device token (a 401 answer).
inline constexpr std::string_view kUnpaired = "this Mac was unpaired or its token was revoked";

// While the kill switch is on, both loops look again this often.
inline constexpr std::chrono::milliseconds kPauseStep = 500ms;
// A failed claim waits this long first, doubling up to the ceiling.
inline constexpr std::chrono::milliseconds kFirstRetryDelay = 1s;
inline constexpr std::chrono::milliseconds kMaxRetryDelay = 30s;
// The approval loop lists pending approvals this often.
inline constexpr std::chrono::milliseconds kApprovalPeriod = 2s;

// Runs one claimed call through the gate with the cloud as the caller: the
// tool runtime in the product, a double in tests.
using CallRunner = std::function<support::awaitable<Result<std::string>>(const client::DeviceToolCall& call)>;

// A loop ended because the cloud rejected the token.
struct Unpaired {};

struct LoopContext {
  const client::ApiClient& client;
  std::string token;
  std::shared_ptr<runtime::ToolRuntime> runtime;
  CallRunner run_call;
  EventSink& events;
  support::Sleeper& sleeper;
};

}  // namespace tessik::agent
