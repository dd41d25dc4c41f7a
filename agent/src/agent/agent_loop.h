// The agent loop: what makes a paired computer act for the cloud assistant.
// It races three branches until one ends: the owner's stop signal, the claim
// loop and the approval loop (each resumes when its own operation completes,
// so neither can starve the other). When one ends the others are cancelled
// where they stand: a running tool stops at its current suspension point, an
// upload is dropped, and a result not yet posted is never posted.
#pragma once

#include <memory>
#include <string>

#include "agent/agent_event.h"
#include "agent/loop_context.h"
#include "client/api_client.h"
#include "platform/launcher.h"
#include "policy/folder_policy.h"
#include "runtime/tool_runtime.h"
#include "support/async.h"
#include "support/result.h"

namespace tessik::agent {

// The loop with the work of a claimed call supplied by the caller. Succeeds
// when `stop` completes; fails only with "this Mac was unpaired or its token
// was revoked" when the cloud rejects the token, whichever loop saw it. The
// client and the sleeper must outlive the returned task.
support::awaitable<Status> run_with(const client::ApiClient& client, std::string token,
                                    std::shared_ptr<runtime::ToolRuntime> runtime, CallRunner run_call,
                                    EventHandler on_event, support::awaitable<void> stop, support::Sleeper& sleeper);

// The product's loop: each claimed call goes through `ToolRuntime::run` with
// the cloud as the caller. `client`, `folders`, `launcher` and `sleeper` must
// outlive the returned task; events reach `on_event` one at a time.
inline support::awaitable<Status> run(const client::ApiClient& client, std::string token,
                                      std::shared_ptr<runtime::ToolRuntime> runtime, const policy::Policy& folders,
                                      platform::Launcher& launcher, EventHandler on_event,
                                      support::awaitable<void> stop, support::Sleeper& sleeper) {
  CallRunner run_call = [runtime, &folders, &launcher](const client::DeviceToolCall& call) {
    return runtime->run(call.id, call.tool, call.args, runtime::Cloud{}, folders, launcher);
  };
  return run_with(client, std::move(token), std::move(runtime), std::move(run_call), std::move(on_event),
                  std::move(stop), sleeper);
}

// The same with the real clock's waits.
inline support::awaitable<Status> run(const client::ApiClient& client, std::string token,
                                      std::shared_ptr<runtime::ToolRuntime> runtime, const policy::Policy& folders,
                                      platform::Launcher& launcher, EventHandler on_event,
                                      support::awaitable<void> stop) {
  static support::SteadySleeper steady;
  return run(client, std::move(token), std::move(runtime), folders, launcher, std::move(on_event), std::move(stop),
             steady);
}

}  // namespace tessik::agent
