// The agent loop's tests: a real tool runtime over temporary files, the fake
// cloud, a sleeper that takes no time, and the events the loop reports.
#pragma once

#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_event.h"
#include "agent/loop_context.h"
#include "agent/stop_signal.h"
#include "client/api_client.h"
#include "runtime/gate_fixture.h"
#include "test_support/fake_cloud.h"
#include "test_support/fake_sleeper.h"
#include "test_support/run_async.h"

namespace tessik::test {

// Collects the loop's events in the order they arrive.
class EventLog {
 public:
  agent::EventHandler handler() {
    return [this](const agent::AgentEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    };
  }
  std::vector<agent::AgentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  template <class E>
  std::vector<E> of() const {
    std::vector<E> out;
    for (const auto& e : events())
      if (const auto* typed = std::get_if<E>(&e)) out.push_back(*typed);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<agent::AgentEvent> events_;
};

// Counts what the screen observer hears.
struct CountingObserver final : runtime::ScreenObserver {
  std::atomic<int> captures{0}, uploads_started{0}, uploads_finished{0};
  void screen_capture_started() override { ++captures; }
  void screen_upload_started() override { ++uploads_started; }
  void screen_upload_finished() override { ++uploads_finished; }
};

class CloudLoopTest : public GateTest {
 protected:
  static constexpr std::string_view kToken = "device-token-1";
  static constexpr std::string_view kClaimPath = "/api/v1/device/tool-calls";
  static constexpr std::string_view kApprovalsPath = "/api/v1/device/approvals";

  void SetUp() override {
    auto made = client::ApiClient::create(cloud.url());
    ASSERT_TRUE(made) << made.error();
    client.emplace(std::move(*made));
    rt = open();
  }

  static std::string result_path(std::string_view id) {
    return "/api/v1/device/tool-calls/" + std::string(id) + "/result";
  }
  static std::string image_path(std::string_view id) {
    return "/api/v1/device/tool-calls/" + std::string(id) + "/image";
  }

  // A loop context for driving one loop on its own.
  agent::LoopContext context(agent::CallRunner runner = {}) {
    return agent::LoopContext{*client, std::string(kToken), rt, std::move(runner), sink, sleeper};
  }

  // The bodies posted as results, in order, for one call id.
  std::vector<std::string> posted_results(std::string_view id) const {
    std::vector<std::string> out;
    for (const auto& r : cloud.requests_to("POST", result_path(id))) out.push_back(r.body);
    return out;
  }

  FakeCloud cloud;
  FakeSleeper sleeper;
  EventLog log;
  agent::EventSink sink{log.handler()};
  agent::StopSignal stop;
  std::optional<client::ApiClient> client;
  std::shared_ptr<runtime::ToolRuntime> rt;
};

}  // namespace tessik::test
