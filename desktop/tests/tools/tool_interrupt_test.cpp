/*
 * Checks how the tool_interrupt command ends waiting tool calls by run id, which ids it refuses
 * and which windows may send it. Calls enter the runtime directly through run_with, while the
 * interrupt goes through the shell's invoke, so both meet in the one runtime the fixture set up.
 * The runtime's interrupts() value is the witness for refused commands: it must still equal a
 * default Interrupts.
 */
#include "desktop/tools/tool_interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "runtime/gate_fixture.h"
#include "test_support/run_async.h"
#include "tools/tool_fixture.h"

namespace tessik::desktop::tools {
namespace {

using test::error_of;

class ToolInterruptTest : public test::ToolShellTest {
 protected:
  // A page call of the run that holds until released or stopped.
  std::future<Result<std::string>> start(const std::string& call_id, const std::string& run_id,
                                         tessik::test::HeldTool& tool) {
    auto call = tessik::test::start_async(
        t.runtime, runtime().run_with(call_id, "list_directory", {{"path", allowed.string()}},
                                      tessik::runtime::Ui{.approval_id = std::nullopt, .run_id = run_id},
                                      tool.dispatch()));
    // Without this wait the interrupt could be sent before the tool had begun, and the test would
    // no longer be about a call in progress.
    tool.wait_started();
    return call;
  }
};

TEST_F(ToolInterruptTest, StopsTheCallsOfThatRunOnly) {
  tessik::test::HeldTool stopped_tool, other_tool;
  auto stopped = start("c1", "run-9", stopped_tool);
  auto other = start("c2", "run-8", other_tool);
  EXPECT_EQ(*t.invoke("main", "tool_interrupt", {{"runId", "run-9"}}), nullptr);

  const auto outcome = tessik::test::get_within(stopped);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "stopped: the user interrupted the reply");
  // A zero wait only asks for the state now: timeout means the run-8 call is still pending after
  // the run-9 call has ended.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  other_tool.release();
  EXPECT_EQ(*tessik::test::get_within(other), "finished list_directory");
}

TEST_F(ToolInterruptTest, ARunIdIsCheckedAsEveryRunIdIs) {
  const std::string bad = "runId must be 1-100 printable characters";
  struct Case {
    nlohmann::json args;
    std::string error;
  };
  // A missing key or a wrong type is named in the error; a string that breaks the rule gets one
  // shared sentence. Three spaces count as printable yet are refused, and 101 characters is one
  // too many.
  const Case cases[] = {
      {nlohmann::json::object(),
       "invalid args `runId` for command `tool_interrupt`: command tool_interrupt missing required key runId"},
      {{{"runId", 7}}, "invalid args `runId` for command `tool_interrupt`: invalid type: integer `7`, expected a string"},
      {{{"runId", ""}}, bad},
      {{{"runId", "   "}}, bad},
      {{{"runId", "run\n9"}}, bad},
      {{{"runId", std::string(101, 'r')}}, bad},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(t.invoke("main", "tool_interrupt", c.args)), c.error) << c.args.dump();
  EXPECT_EQ(runtime().interrupts(), tessik::runtime::Interrupts{});
  // The longest id accepted.
  EXPECT_TRUE(t.invoke("main", "tool_interrupt", {{"runId", std::string(100, 'r')}}));
  // Exactly 1: the accepted id counted once although no call runs under it, and the six refused
  // ones added nothing.
  EXPECT_EQ(runtime().interrupts().user_generation, 1u);
}

TEST_F(ToolInterruptTest, OnlyTheMainWindowStopsARun) {
  // The run id is well formed, so the refusal can only come from the window.
  for (const auto* window : {"assistant", "hud", "pointer", "walkthrough"})
    EXPECT_EQ(error_of(t.invoke(window, "tool_interrupt", {{"runId", "run-9"}})),
              "Command tool_interrupt not allowed by ACL")
        << window;
  EXPECT_EQ(runtime().interrupts(), tessik::runtime::Interrupts{});
}

}  // namespace
}  // namespace tessik::desktop::tools
