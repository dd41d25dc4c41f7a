// A runtime over temporary files with a manual clock, and tools that block
// until the test releases them.
#pragma once

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "runtime/tool_runtime.h"
#include "support/async.h"
#include "test_support/fake_clipboard.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"

namespace tessik::test {

// A tool that reports that it started, then waits until released. Being
// stopped (losing the race) ends its wait, as a real tool's would.
class HeldTool {
 public:
  runtime::ToolRuntime::Dispatch dispatch() {
    return [this](const std::string& tool, const nlohmann::json&, tools::Permit) { return run(tool); };
  }
  void wait_started() {
    if (started_future_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the tool never started";
      std::terminate();
    }
  }
  void release() { released_.set(true); }
  int calls() const { return calls_; }

 private:
  support::awaitable<Result<std::string>> run(std::string tool) {
    ++calls_;
    started_.set_value();
    auto seen = released_.get();
    while (!seen.value) seen = co_await released_.changed(seen.version);
    co_return "finished " + tool;
  }

  std::atomic<int> calls_{0};
  std::promise<void> started_;
  std::future<void> started_future_ = started_.get_future();
  support::Watch<bool> released_{false};
};

// A tool that answers at once and counts its calls.
struct InstantTool {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  runtime::ToolRuntime::Dispatch dispatch() const {
    return [calls = calls](const std::string& tool, const nlohmann::json&,
                           tools::Permit) -> support::awaitable<Result<std::string>> {
      ++*calls;
      co_return "ran " + tool;
    };
  }
};

class GateTest : public ::testing::Test {
 protected:
  std::filesystem::path policy_path() const { return dir.path() / "config" / "policy.json"; }
  std::filesystem::path audit_path() const { return dir.path() / "config" / "audit.jsonl"; }

  std::shared_ptr<runtime::ToolRuntime> open() {
    auto opened = runtime::ToolRuntime::open(policy_path(), audit_path(), {pool, clipboard}, clock);
    if (!opened) {
      ADD_FAILURE() << opened.error();
      std::terminate();
    }
    return *opened;
  }

  void write_policy(const std::string& text) {
    std::filesystem::create_directories(policy_path().parent_path());
    std::ofstream(policy_path()) << text;
  }

  // The audit lines of one call, in order.
  std::vector<audit::AuditRecord> lines_of(runtime::ToolRuntime& rt, std::string_view call_id) {
    std::vector<audit::AuditRecord> out;
    for (auto& r : rt.audit_recent())
      if (r.call_id == call_id) out.push_back(r);
    return out;
  }

  TempDir dir;
  support::Runtime async{2};
  support::BlockingPool pool{2};
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(1'700'000'000'000);
};

}  // namespace tessik::test
