/*
 * Calls the tool commands as a page would and compares the reply with the traces a call leaves:
 * the tools:executed event, the audit log, the policy, and the files or clipboard. A tool call
 * that is refused or fails is still a successful command whose value has ok false; unreadable
 * arguments, a forbidden window and a rejected decision are errors of the command itself. The
 * order of calls matters within a test, because an approval has to precede the call that carries
 * its approvalId, and an id decided in one table row can be rejected in a later one.
 */
#include "desktop/tools/tool_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/tools/tool_execute.h"
#include "runtime/tool_runtime.h"
#include "runtime/gate_fixture.h"
#include "test_support/run_async.h"
#include "tools/tool_fixture.h"

namespace tessik::desktop::tools {
namespace {

namespace fs = std::filesystem;
using test::error_of;

// Compared word for word with both the reply and the event's detail, so a new wording in the
// command has to be repeated here.
const std::string kBadRunId = "runId must be 1-100 printable characters";
const std::string kNeedsApproval =
    "approval required: record the user's decision with tool_approve and pass its approvalId";

// GoogleTest builds a new fixture object for each test, whereas the rows of one table share it.
// Rows can therefore build on the approvals, rules and audit lines of the rows before them.
class ToolCommandsTest : public test::ToolShellTest {
 protected:
  // The outcome has two layers. Tests first check that the command gave a value at all, then read
  // "ok" and "error" inside it to learn how the tool fared.
  commands::Outcome execute(nlohmann::json args) { return t.invoke("main", "tool_execute", std::move(args)); }

  // A call of read_text_file on a file in the allowed folder.
  nlohmann::json read_call(const std::string& id, const std::string& file) {
    // The path is absolute because it is built on `allowed`. The file need not exist, and the same
    // id may be passed again and again for a tool that runs without approval.
    return {{"id", id}, {"tool", "read_text_file"}, {"args", {{"path", (allowed / file).string()}}}};
  }

  // The stream is a temporary, so the text is flushed and the file closed before the next
  // statement. A file of that name is replaced.
  void write(const std::string& file, const std::string& text) { std::ofstream(allowed / file) << text; }
};

TEST_F(ToolCommandsTest, ArgumentsAreReadBeforeAnythingRuns) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  // Well-formed arguments for the tool, so that a row which uses them fails for the one key it
  // breaks.
  const nlohmann::json ok_args = {{"path", "/tmp"}};
  // The first row lacks three keys and the error names `id`, which is therefore read before `tool`
  // and `args`. `approvalId` and `runId` may be left out, but when present they have to be
  // strings. Numbers are not taken for booleans either: 1 is refused for `enabled`.
  const Case cases[] = {
      {"tool_execute", nlohmann::json::object(),
       "invalid args `id` for command `tool_execute`: command tool_execute missing required key id"},
      {"tool_execute",
       {{"id", 1}, {"tool", "list_directory"}, {"args", ok_args}},
       "invalid args `id` for command `tool_execute`: invalid type: integer `1`, expected a string"},
      {"tool_execute",
       {{"id", "c"}, {"tool", nullptr}, {"args", ok_args}},
       "invalid args `tool` for command `tool_execute`: invalid type: null, expected a string"},
      {"tool_execute",
       {{"id", "c"}, {"tool", "list_directory"}},
       "invalid args `args` for command `tool_execute`: command tool_execute missing required key args"},
      {"tool_execute",
       {{"id", "c"}, {"tool", "list_directory"}, {"args", ok_args}, {"approvalId", 5}},
       "invalid args `approvalId` for command `tool_execute`: invalid type: integer `5`, expected a string"},
      {"tool_execute",
       {{"id", "c"}, {"tool", "list_directory"}, {"args", ok_args}, {"runId", true}},
       "invalid args `runId` for command `tool_execute`: invalid type: boolean `true`, expected a string"},
      {"tool_approve",
       {{"id", "a"}, {"args", ok_args}},
       "invalid args `tool` for command `tool_approve`: command tool_approve missing required key tool"},
      {"tool_approve",
       {{"id", "a"}, {"tool", "open_app"}},
       "invalid args `args` for command `tool_approve`: command tool_approve missing required key args"},
      {"tool_policy_set", nlohmann::json::object(),
       "invalid args `rules` for command `tool_policy_set`: command tool_policy_set missing required key rules"},
      {"tool_policy_set",
       {{"rules", nlohmann::json::array()}},
       "invalid args `rules` for command `tool_policy_set`: invalid type: sequence, expected a map"},
      {"tool_policy_set",
       {{"rules", {{"open_app", "sometimes"}}}},
       "invalid args `rules` for command `tool_policy_set`: unknown variant `sometimes`, expected one of `allow`, "
       "`ask`, `deny`"},
      {"kill_switch", nlohmann::json::object(),
       "invalid args `enabled` for command `kill_switch`: command kill_switch missing required key enabled"},
      {"kill_switch",
       {{"enabled", "yes"}},
       "invalid args `enabled` for command `kill_switch`: invalid type: string \"yes\", expected a boolean"},
      {"kill_switch",
       {{"enabled", 1}},
       "invalid args `enabled` for command `kill_switch`: invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(t.invoke("main", c.command, c.args)), c.error) << c.args.dump();
  // Nothing ran: no event, no audit line, the policy as it was.
  EXPECT_TRUE(events("tools:executed").empty());
  // An approval sends no executed event, so the log is the place where one that slipped through
  // would show.
  EXPECT_TRUE(runtime().audit_recent().empty());
  EXPECT_EQ(runtime().policy(), tool_policy::ToolPolicy{});
}

TEST_F(ToolCommandsTest, TheRunIdIsCheckedBeforeTheRuntime) {
  write("a.txt", "text");
  // Each é takes two bytes in UTF-8, so the strings hold 100 and 102 bytes. They lie on either
  // side of the limit, which counts bytes: counted in characters, 50 and 51 would both pass.
  std::string accented_50, accented_51;
  for (int i = 0; i < 50; ++i) accented_50 += "é";
  accented_51 = accented_50 + "é";
  struct Case {
    std::string run_id;
    bool accepted;
  };
  // An id of nothing but spaces is refused, while spaces around other text are kept and accepted.
  // The two rows with 100 and 101 letters mark the same limit for plain ASCII.
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {"a\nb", false},
      {"a\x7f", false},
      {"a\xc2\x85", false},  // U+0085, a control character
      {std::string(101, 'r'), false},
      {accented_51, false},  // 51 characters, 102 bytes
      {"run-1", true},
      {" run ", true},  // checked as given, not trimmed
      {std::string(100, 'r'), true},
      {accented_50, true},  // 100 bytes
  };
  int n = 0;
  std::set<std::string> refused;
  for (const auto& c : cases) {
    // A new id for each row ties the latest event and the audit lines to that row.
    const std::string id = "call-" + std::to_string(++n);
    auto args = read_call(id, "a.txt");
    args["runId"] = c.run_id;
    auto reply = execute(args);
    ASSERT_TRUE(reply) << error_of(reply);
    auto got = events("tools:executed");
    // Every call sends one event, refused or not, and the list keeps growing: after the third row
    // it holds three.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(got.back().payload["id"], id);
    if (c.accepted) {
      EXPECT_EQ(*reply, (nlohmann::ordered_json{{"ok", true}, {"output", "text"}})) << c.run_id;
      EXPECT_EQ(got.back().payload["detail"], "completed, 4 characters");
    } else {
      refused.insert(id);
      EXPECT_EQ(*reply, (nlohmann::ordered_json{{"ok", false}, {"error", kBadRunId}})) << c.run_id;
      EXPECT_EQ(got.back().payload,
                (nlohmann::json{{"id", id}, {"tool", "read_text_file"}, {"ok", false}, {"detail", kBadRunId}}));
    }
  }
  // Refused run ids never reach the runtime, so they leave no audit line.
  const auto lines = runtime().audit_recent();
  // Without this check the loop below would also pass on an empty log, and prove nothing about the
  // refused ids.
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_FALSE(refused.contains(line.call_id)) << line.call_id;
}

TEST_F(ToolCommandsTest, AnApprovalFromThePageLetsThatOneCallRun) {
  const std::string file = (allowed / "plan.md").string();
  const nlohmann::json write_args = {{"path", file}, {"content", "ship it"}};
  // With no approval the key is left out of the request rather than sent as null, as a page would
  // do for a call nobody has approved.
  auto call = [&](const std::string& id, std::optional<std::string> approval, nlohmann::json args) {
    nlohmann::json request = {{"id", id}, {"tool", "write_text_file"}, {"args", args}};
    if (approval) request["approvalId"] = *approval;
    return execute(request);
  };

  // Without the user's approval a destructive tool is refused.
  EXPECT_EQ(*call("c1", std::nullopt, write_args), (nlohmann::ordered_json{{"ok", false}, {"error", kNeedsApproval}}));
  // The refusal has to come before the tool touches the disk; a file here would mean that the
  // write ran first.
  EXPECT_FALSE(fs::exists(file));

  auto receipt =
      t.invoke("main", "tool_approve", {{"id", "approval-1"}, {"tool", "write_text_file"}, {"args", write_args}});
  ASSERT_TRUE(receipt) << error_of(receipt);
  EXPECT_EQ((*receipt)["approvalId"], "approval-1");
  // A SHA-256 digest has 32 bytes, written as two hexadecimal digits each, which makes 64.
  EXPECT_EQ((*receipt)["argsSha256"].get<std::string>().size(), 64u);
  EXPECT_EQ((*receipt)["scriptSha256"], nullptr);

  // The approval covers exactly the call approved, once.
  auto other = write_args;
  // Tool and path stay the same and just the content differs, so the match has to cover the whole
  // arguments and not merely the tool's name.
  other["content"] = "something else";
  EXPECT_EQ((*call("c2", "approval-1", other))["error"], "this call differs from the one the user approved");
  // A second approval is recorded so that the success of c3 does not depend on what the mismatch
  // did to approval-1.
  ASSERT_TRUE(
      t.invoke("main", "tool_approve", {{"id", "approval-2"}, {"tool", "write_text_file"}, {"args", write_args}}));
  auto written = call("c3", "approval-2", write_args);
  // "ship it" is seven bytes long, counting the space.
  const std::string output = "Wrote 7 bytes to " + file;
  EXPECT_EQ(*written, (nlohmann::ordered_json{{"ok", true}, {"output", output}}));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ship it");
  // The arguments are the same as for c3, so the one thing that has changed is that the approval
  // was used.
  EXPECT_EQ((*call("c4", "approval-2", write_args))["error"],
            "no pending approval with this id (it may be used, expired or never recorded)");

  auto got = events("tools:executed");
  // The calls c1 to c4 sent one event each, the refused ones included, and the two approvals sent
  // none. That puts c3 at index 2.
  ASSERT_EQ(got.size(), 4u);
  // The detail counts the tool's output, the "Wrote 7 bytes" sentence with its path, and not the
  // content written. size() counts bytes, which equals the characters as long as the temporary
  // path is plain ASCII.
  EXPECT_EQ(got[2].payload, (nlohmann::json{{"id", "c3"},
                                            {"tool", "write_text_file"},
                                            {"ok", true},
                                            {"detail", fmt::format("completed, {} characters", output.size())}}));
  // The call's audit trail names the pages as its source.
  std::vector<std::string> trail;
  for (const auto& r : runtime().audit_recent())
    if (r.call_id == "c3") trail.push_back(r.source + " " + std::string(support::json::variant_name(r.phase)));
  // Two lines for the call itself; the approval was recorded under its own id, approval-2, and so
  // does not appear in this trail.
  EXPECT_EQ(trail, (std::vector<std::string>{"ui start", "ui done"}));
}

TEST_F(ToolCommandsTest, OnlyTheMainWindowReachesTheTools) {
  const nlohmann::json write_args = {{"path", (allowed / "x.txt").string()}, {"content", "x"}};
  // Each set of arguments would be readable if the main window sent it, which leaves the window as
  // the reason for the refusal. Commands that merely read, such as tool_audit, are closed to the
  // other windows as well.
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"tool_execute", {{"id", "c"}, {"tool", "write_text_file"}, {"args", write_args}}},
      {"tool_approve", {{"id", "a"}, {"tool", "write_text_file"}, {"args", write_args}}},
      {"tool_deny", {{"id", "a"}, {"tool", "write_text_file"}, {"args", write_args}}},
      {"tool_policy_set", {{"rules", {{"write_text_file", "deny"}}}}},
      {"tool_policy_get", nlohmann::json::object()},
      {"tool_audit", nlohmann::json::object()},
      {"pointer_clear", nlohmann::json::object()},
      {"kill_switch", {{"enabled", true}}},
  };
  // The last name is not among the test application's windows. It is refused like the others, so a
  // window needs to be granted the commands and not merely be absent from a list of forbidden
  // ones.
  for (const auto* window : {"assistant", "hud", "pointer", "walkthrough", "settings"})
    for (const auto& [command, args] : calls)
      EXPECT_EQ(error_of(t.invoke(window, command, args)), fmt::format("Command {} not allowed by ACL", command))
          << window;
  EXPECT_TRUE(events("tools:executed").empty());
  EXPECT_TRUE(runtime().audit_recent().empty());
  // A deny rule accepted from one of these windows would show up here.
  EXPECT_EQ(runtime().policy(), tool_policy::ToolPolicy{});
  EXPECT_FALSE(fs::exists(allowed / "x.txt"));
  // No approval was recorded: the main window's own call still needs one.
  EXPECT_EQ((*execute({{"id", "c"}, {"tool", "write_text_file"}, {"args", write_args}, {"approvalId", "a"}}))["error"],
            "no pending approval with this id (it may be used, expired or never recorded)");
}

TEST_F(ToolCommandsTest, TheAllowedFoldersAreReadForEveryCall) {
  write("a.txt", "text");
  struct Case {
    const char* name;
    std::string settings;  // the text of "settings.json"
    std::string error_start;
  };
  // Nothing creates this folder, so looking it up fails.
  const std::string gone = (t.dir.path() / "gone").string();
  const Case cases[] = {
      {"not JSON", "{\"allowedFolders\": [", "settings file is invalid: "},
      {"a folder that is gone", R"({"allowedFolders": [")" + gone + R"("]})",
       "allowed folder " + gone + " is not accessible: "},
      {"no folders", R"({"allowedFolders": []})", "path is outside the folders allowed on this Mac"},
  };
  // The file lies in `allowed` in every row, and just the settings change. The application is not
  // restarted in between, so a list remembered from an earlier call would make a row fail.
  for (const auto& c : cases) {
    // Writes the raw text past settings::save, which takes a list and could not produce the broken
    // JSON of the first row.
    std::ofstream(t.settings_path()) << c.settings;
    auto reply = execute(read_call("c", "a.txt"));
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ((*reply)["ok"], false) << c.name;
    const std::string error = (*reply)["error"];
    // A search backwards from position 0 can match nowhere but at the start, so this tests the
    // prefix. The rest of the sentence, such as the parser's own message, is left open.
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.name << ": " << error;
    EXPECT_EQ(events("tools:executed").back().payload["detail"], error) << c.name;
  }
  // Tools that touch no file run without folders; a new list applies at once.
  t.clipboard->set("copied");
  // The settings still hold the empty list of the last row, under which reading a.txt was just
  // refused.
  EXPECT_EQ(*execute({{"id", "c"}, {"tool", "read_clipboard"}, {"args", nlohmann::json::object()}}),
            (nlohmann::ordered_json{{"ok", true}, {"output", "copied"}}));
  // The outer braces make the settings value and the inner ones its list of folders.
  ASSERT_TRUE(settings::save(t.settings_path(), {{allowed.string()}}));
  EXPECT_EQ((*execute(read_call("c", "a.txt")))["ok"], true);
}

TEST_F(ToolCommandsTest, TheReplyCutsALongErrorAndTheEventKeepsItWhole) {
  // A folder path long enough to make its own error sentence long.
  std::string deep = t.dir.path().string() + "/missing";
  while (deep.size() < 2100) deep += "/folder";
  // Growing by seven characters at a time, the path ends between 2100 and 2106 characters, so the
  // sentence that quotes it is sure to pass the reply's limit of 2000.
  ASSERT_TRUE(settings::save(t.settings_path(), {{deep}}));
  // No a.txt was written in this test. The missing folder is reported before the file is looked
  // for.
  auto reply = execute(read_call("c", "a.txt"));
  const std::string cut = (*reply)["error"];
  const std::string whole = events("tools:executed").back().payload["detail"];
  EXPECT_GT(whole.size(), 2100u);
  // An exact match with the first 2000 bytes means that the reply carries no mark where it was
  // cut. With a plain ASCII path those bytes are 2000 characters.
  EXPECT_EQ(cut, whole.substr(0, 2000));
}

TEST_F(ToolCommandsTest, TheEventCountsTheOutputInCharacters) {
  write("w.txt", "héllo wörld!");  // 12 characters, 14 bytes
  auto reply = execute(read_call("c", "w.txt"));
  EXPECT_EQ((*reply)["output"], "héllo wörld!");
  // A count of bytes would give 14 here, because é and ö take two each. The run id's limit, in
  // contrast, does count bytes.
  EXPECT_EQ(events("tools:executed").back().payload["detail"], "completed, 12 characters");
  // Compared as text because the order of the keys matters here, and comparing two nlohmann::json
  // objects would not notice it.
  EXPECT_EQ(to_json(Executed{"c", "read_text_file", true, "completed, 12 characters"}).dump(),
            R"({"id":"c","tool":"read_text_file","ok":true,"detail":"completed, 12 characters"})");
}

TEST_F(ToolCommandsTest, RulesAreSavedAndApplied) {
  auto set = t.invoke("main", "tool_policy_set", {{"rules", {{"read_text_file", "deny"}, {"open_app", "ask"}}}});
  ASSERT_TRUE(set) << error_of(set);
  EXPECT_EQ((*set)["killSwitch"], false);
  // The reply keeps its keys in order. Parsing it again as plain nlohmann::json sorts them, so the
  // order of the rules is not part of this check.
  EXPECT_EQ(nlohmann::json::parse((*set)["rules"].dump()),
            (nlohmann::json{{"read_text_file", "deny"}, {"open_app", "ask"}}));
  EXPECT_EQ(*t.invoke("main", "tool_policy_get"), *set);
  EXPECT_TRUE(fs::is_regular_file(config() / "policy.json"));
  write("a.txt", "text");
  // Without a rule this tool runs unasked, as the other tests show, so the refusal comes from the
  // rule just saved.
  EXPECT_EQ((*execute(read_call("c", "a.txt")))["error"], "denied by local policy");

  // A refused set changes nothing.
  for (const nlohmann::json& rules :
       {nlohmann::json{{"no_such_tool", "deny"}}, nlohmann::json{{"write_text_file", "allow"}}}) {
    // The first set names a tool that does not exist; the second would let a destructive tool run
    // without asking. Comparing with the earlier reply shows that the rules in force survive both.
    auto refused = t.invoke("main", "tool_policy_set", {{"rules", rules}});
    EXPECT_FALSE(refused) << rules.dump();
    EXPECT_EQ(*t.invoke("main", "tool_policy_get"), *set);
  }
  // Read from the file, because a refused set must not reach the disk even when the policy in
  // memory stays right. The two rules are those of the first set.
  EXPECT_EQ(tool_policy::ToolPolicy::load(config() / "policy.json")->rules.size(), 2u);
}

TEST_F(ToolCommandsTest, TheAuditReportVerifiesTheLogAsItIsNow) {
  const nlohmann::json clip = {{"text", "x"}};
  ASSERT_TRUE(t.invoke("main", "tool_approve", {{"id", "a"}, {"tool", "write_clipboard"}, {"args", clip}}));
  ASSERT_TRUE(execute({{"id", "c"}, {"tool", "write_clipboard"}, {"args", clip}, {"approvalId", "a"}}));
  auto report = t.invoke("main", "tool_audit");
  ASSERT_TRUE(report) << error_of(report);
  ASSERT_EQ((*report)["records"].size(), 3u);  // approved, start, done
  // The reply is ordered JSON, so its first key is also the first one the page receives.
  EXPECT_EQ(report->begin().key(), "records");
  EXPECT_EQ((*report)["records"][2]["phase"], "done");
  EXPECT_EQ((*report)["status"]["verified"], true);
  EXPECT_EQ((*report)["status"]["entries"], 3);

  // Someone edits the log: the report still comes, and says so.
  std::stringstream text;
  // The temporary file stream lives until the end of the full expression, which is long enough for
  // its buffer to be copied.
  text << std::ifstream(config() / "audit.jsonl").rdbuf();
  std::string edited = text.str();
  // The name is 15 characters long and its replacement as well. The line stays valid JSON of the
  // same length, so a check that merely parsed the log or measured it would miss the change.
  edited.replace(edited.find("write_clipboard"), 15, "write_clipboarD");
  std::ofstream(config() / "audit.jsonl", std::ios::trunc) << edited;
  report = t.invoke("main", "tool_audit");
  ASSERT_TRUE(report) << error_of(report);
  EXPECT_EQ((*report)["status"]["verified"], false);
  EXPECT_FALSE((*report)["status"]["tamper"].is_null());
  // A failed verification drops nothing: the edited record is still listed with the others.
  EXPECT_EQ((*report)["records"].size(), 3u);
}

// A denial is kept only for a call that can be waiting on its card: one the
// rules send to the user, while the kill switch is off, with nothing decided
// or run under its id yet. Anything else is refused and leaves no line, so
// the log never holds a decision on a call that did not exist. A card
// dropped because the user stopped the reply is held to the same test and
// kept with its own cause.
TEST_F(ToolCommandsTest, ADenialIsKeptOnlyForACallWaitingForTheUser) {
  const nlohmann::json clip = {{"text", "x"}};
  ASSERT_TRUE(t.invoke("main", "tool_policy_set",
                       {{"rules", {{"read_text_file", "ask"}, {"mail_send", "deny"}, {"open_app", "allow"}}}}));
  // Decided or run before the denial comes.
  ASSERT_TRUE(t.invoke("main", "tool_approve", {{"id", "approved"}, {"tool", "write_clipboard"}, {"args", clip}}));
  ASSERT_TRUE(execute({{"id", "ran"}, {"tool", "list_directory"}, {"args", {{"path", allowed.string()}}}}));

  const std::string no_wait = "no call waits for this denial: ";
  const std::string by_user = "denied by the user";
  const std::string by_stop = "the reply was stopped before the call was decided";
  struct Case {
    std::string id, tool, by;  // `by` empty: not given
    bool kill_switch;
    std::string error;  // empty: the denial is kept
    std::string detail = {};
  };
  // The rows build on each other. The first denies c1, so the eighth, with the same id, is
  // rejected as already decided. The rows with the kill switch stand last because nothing turns it
  // off again. An unknown tool's name is cut in the error: of 80 letters, 60 come back.
  const Case cases[] = {
      {"c1", "write_clipboard", "", false, "", by_user},      // write, no rule
      {"c2", "read_text_file", "user", false, "", by_user},   // read, ask rule
      {"c3", "write_text_file", "", false, "", by_user},      // destructive, no rule
      {"c4", "save_file", "", false, "", by_user},            // the pages' own tool
      {"s1", "write_clipboard", "stop", false, "", by_stop},  // the reply was stopped
      {"s2", "read_text_file", "stop", false, "", by_stop},
      {"s3", "save_file", "stop", false, "", by_stop},
      {"c1", "write_clipboard", "", false, no_wait + "call \"c1\" was already decided or run"},
      {"s1", "write_clipboard", "stop", false, no_wait + "call \"s1\" was already decided or run"},
      {"c2", "read_text_file", "stop", false, no_wait + "call \"c2\" was already decided or run"},
      // Approved, and the reply stopped before the call ran: its approval is
      // used up, once.
      {"approved", "write_clipboard", "stop", false, "", "the reply was stopped before the approved call ran"},
      {"approved", "write_clipboard", "", false, no_wait + "call \"approved\" was already decided or run"},
      {"approved", "write_clipboard", "stop", false, no_wait + "call \"approved\" was already decided or run"},
      {"ran", "list_directory", "stop", false, no_wait + "call \"ran\" was already decided or run"},
      {"ran", "list_directory", "", false, no_wait + "call \"ran\" was already decided or run"},
      {"r1", "read_clipboard", "", false, no_wait + "\"read_clipboard\" runs without asking under the current rules"},
      {"r2", "open_app", "", false, no_wait + "\"open_app\" runs without asking under the current rules"},
      {"r2", "open_app", "stop", false, no_wait + "\"open_app\" runs without asking under the current rules"},
      {"r3", "mail_send", "", false, no_wait + "\"mail_send\" is denied by local policy and never asks"},
      {"r3", "mail_send", "stop", false, no_wait + "\"mail_send\" is denied by local policy and never asks"},
      {"r4", std::string(80, 'x'), "", false, no_wait + "unknown tool \"" + std::string(60, 'x') + "\""},
      {"r5", "run_shell", "stop", false, no_wait + "unknown tool \"run_shell\""},
      {"k1", "write_clipboard", "", true, no_wait + "kill switch active"},
      {"k2", "save_file", "", true, no_wait + "kill switch active"},
      {"k3", "write_clipboard", "stop", true, no_wait + "kill switch active"},
  };
  for (const auto& c : cases) {
    if (c.kill_switch) {
      ASSERT_TRUE(t.invoke("main", "kill_switch", {{"enabled", true}}));
    }
    // Counted after the switch is set, so that a line written for the switch is not mistaken for
    // one written for the denial.
    const auto before = runtime().audit_recent().size();
    // The same arguments go with every tool, so rows differ just in id, tool, cause and switch.
    nlohmann::json args = {{"id", c.id}, {"tool", c.tool}, {"args", clip}};
    // An empty `by` leaves the key out, and the denial then counts as the user's: c1 without it
    // and c2 with "user" end with the same detail.
    if (!c.by.empty()) args["by"] = c.by;
    auto reply = t.invoke("main", "tool_deny", args);
    const auto lines = runtime().audit_recent();
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(reply), c.error) << c.id << " by " << c.by;
      EXPECT_EQ(lines.size(), before) << c.id << " by " << c.by;
      continue;
    }
    ASSERT_TRUE(reply) << c.id << ": " << error_of(reply);
    EXPECT_EQ(*reply, nullptr);
    ASSERT_EQ(lines.size(), before + 1) << c.id;
    // A denial by the user and a stopped reply are both logged in this phase; the detail is what
    // tells them apart.
    EXPECT_EQ(lines.back().phase, tessik::audit::Phase::Refused) << c.id;
    EXPECT_EQ(lines.back().source, "ui") << c.id;
    EXPECT_EQ(lines.back().call_id, c.id);
    EXPECT_EQ(lines.back().detail, c.detail) << c.id;
  }
  EXPECT_EQ(t.clipboard->text(), std::nullopt);  // nothing ran
  // The kill switch is still on from the last rows, yet the error names the missing key, so the
  // arguments are read before the state is consulted.
  EXPECT_EQ(error_of(t.invoke("main", "tool_deny", {{"id", "call-8"}, {"tool", "write_clipboard"}})),
            "invalid args `args` for command `tool_deny`: command tool_deny missing required key args");
}

// A card the user stopped and approved at once: whichever reaches the core
// first decides it. A stop after the approval, before the call ran, uses the
// approval up and says so; after the call ran it leaves no line.
TEST_F(ToolCommandsTest, AStopAndAnApprovalOfOneCardLeaveOneDecision) {
  const nlohmann::json clip = {{"text", "x"}};
  // Stop, approval and execution all use the same tool and `clip`. An id therefore stands for one
  // and the same call throughout, and not for a new call that happens to reuse it.
  const auto stop = [&](const std::string& id) {
    return t.invoke("main", "tool_deny", {{"id", id}, {"tool", "write_clipboard"}, {"args", clip}, {"by", "stop"}});
  };
  const auto approve = [&](const std::string& id) {
    return t.invoke("main", "tool_approve", {{"id", id}, {"tool", "write_clipboard"}, {"args", clip}});
  };
  // Keeps the order of the log, so a comparison checks the sequence of decisions as well as their
  // number.
  const auto phases = [&](const std::string& id) {
    std::vector<tessik::audit::Phase> out;
    for (const auto& line : runtime().audit_recent())
      if (line.call_id == id) out.push_back(line.phase);
    return out;
  };
  using tessik::audit::Phase;
  // Stopped first: the approval is refused and nothing more is written.
  ASSERT_TRUE(stop("first-stop"));
  EXPECT_EQ(error_of(approve("first-stop")), "call \"first-stop\" was already decided or run");
  EXPECT_EQ(phases("first-stop"), std::vector{Phase::Refused});
  // Approved first, stopped before it ran: the call can no longer run.
  ASSERT_TRUE(approve("first-approve"));
  ASSERT_TRUE(stop("first-approve"));
  // The stop has already settled this call, so a refusal by the gate is rejected and adds no line
  // of its own.
  EXPECT_FALSE(t.invoke("main", "tool_deny",
                        {{"id", "first-approve"}, {"tool", "write_clipboard"}, {"args", clip}, {"by", "gate"}}));
  // Presents the approval that the stop used up. The command still replies with a value, and the
  // refusal sits inside it.
  auto late = execute({{"id", "first-approve"}, {"tool", "write_clipboard"}, {"args", clip}, {"approvalId", "first-approve"}});
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)["ok"], false);
  EXPECT_EQ(t.clipboard->text(), std::nullopt);
  // The first Refused is the stop and the second is the late execution. The gate's attempt between
  // them is absent.
  EXPECT_EQ(phases("first-approve"), (std::vector{Phase::Approved, Phase::Refused, Phase::Refused}));
  // Approved and run: a stop after it leaves no line.
  ASSERT_TRUE(approve("ran"));
  ASSERT_TRUE(execute({{"id", "ran"}, {"tool", "write_clipboard"}, {"args", clip}, {"approvalId", "ran"}}));
  EXPECT_FALSE(stop("ran"));
  // Start and Done come from the execution; a stop that was logged would be a fourth entry.
  EXPECT_EQ(phases("ran"), (std::vector{Phase::Approved, Phase::Start, Phase::Done}));
  // Approved, then the kill switch: the switch's line counts the approval it
  // dropped, and a stop after it adds nothing.
  ASSERT_TRUE(approve("killed"));
  // Comes last in the test, because the switch stays on and would block the calls above.
  ASSERT_TRUE(t.invoke("main", "kill_switch", {{"enabled", true}}));
  EXPECT_FALSE(stop("killed"));
  // The switch's own line is not filed under this call's id, so the search finds the approval
  // alone.
  EXPECT_EQ(phases("killed"), std::vector{Phase::Approved});
}

// A call the page's own gate refused before asking for it is kept with the
// refusal this gate gives it: the log holds every refusal, and never one the
// core would not make itself.
TEST_F(ToolCommandsTest, ARefusalOfThePagesGateIsKeptWithTheCoresOwnCause) {
  const nlohmann::json clip = {{"text", "x"}};
  // This rule is what makes the gate refuse mail_send in the first row; write_clipboard has none
  // and would ask, so its refusal is rejected.
  ASSERT_TRUE(t.invoke("main", "tool_policy_set", {{"rules", {{"mail_send", "deny"}}}}));
  const auto refuse = [&](const std::string& id, const std::string& tool) {
    return t.invoke("main", "tool_deny", {{"id", id}, {"tool", tool}, {"args", clip}, {"by", "gate"}});
  };
  struct Case {
    std::string id, tool;
    bool kill_switch;
    std::string detail;  // the line written, or (with `error`) none
    bool error = false;
    // The call runs when the refusal comes, and a deny rule for its tool came
    // after it started: it is past any refusal.
    bool running = false;
  };
  // Order matters here too: the fourth row repeats d1 after the first has settled it, and the
  // switch, once on, stays on for the rest of the test.
  const Case cases[] = {
      {"d1", "mail_send", false, "denied by local policy"},
      {"u1", "run_shell", false, "this Mac does not support the tool \"run_shell\""},
      {"w1", "write_clipboard", false, "the gate would not refuse \"write_clipboard\" now", true},
      {"d1", "mail_send", false, "call \"d1\" was already decided or run", true},
      {"r1", "read_clipboard", false, "call \"r1\" is running", true, true},
      {"k1", "ui_type", true, "kill switch active"},
      {"k2", "save_file", true, "kill switch active"},
  };
  // The held call needs a runtime of its own, because the test's thread has to go on and send the
  // refusal while that call is still running.
  support::Runtime async{1};
  for (const auto& c : cases) {
    if (c.kill_switch) {
      ASSERT_TRUE(t.invoke("main", "kill_switch", {{"enabled", true}}));
    }
    tessik::test::HeldTool held;
    std::optional<std::future<Result<std::string>>> running;
    if (c.running) {
      // Starts the call directly on the runtime, with the held tool in place of the real one, so
      // that the test decides when it ends.
      running = tessik::test::start_async(async, runtime().run_with(c.id, c.tool, nlohmann::json::object(),
                                                            tessik::runtime::Ui{}, held.dispatch()));
      // Without this wait the deny rule could arrive before the call has begun, and the call would
      // be refused instead of running.
      held.wait_started();
      ASSERT_TRUE(
          t.invoke("main", "tool_policy_set", {{"rules", {{"mail_send", "deny"}, {c.tool, "deny"}}}}));
    }
    // Taken after the switch or the new rule is in place, so that whatever those steps log is not
    // counted as the refusal.
    const auto before = runtime().audit_recent().size();
    auto reply = refuse(c.id, c.tool);
    // Read while the call is still held. Its Done line comes after the release and would otherwise
    // make the count one too high.
    const auto lines = runtime().audit_recent();
    if (running) {
      held.release();
      // The call finishes normally although its tool has been denied since: the rule does not
      // reach a call that has already started.
      EXPECT_TRUE(tessik::test::get_within(*running).ok()) << c.id;
      std::vector<tessik::audit::Phase> phases;
      for (const auto& line : runtime().audit_recent())
        if (line.call_id == c.id) phases.push_back(line.phase);
      // This run leaves a single line, written when it ends. A refusal that was kept would stand
      // before it.
      EXPECT_EQ(phases, std::vector{tessik::audit::Phase::Done}) << c.id;
    }
    if (c.error) {
      EXPECT_EQ(error_of(reply), c.detail) << c.id;
      EXPECT_EQ(lines.size(), before) << c.id;
      continue;
    }
    ASSERT_TRUE(reply) << c.id << ": " << error_of(reply);
    ASSERT_EQ(lines.size(), before + 1) << c.id;
    EXPECT_EQ(lines.back().phase, tessik::audit::Phase::Refused) << c.id;
    EXPECT_EQ(lines.back().source, "ui") << c.id;
    EXPECT_EQ(lines.back().call_id, c.id);
    EXPECT_EQ(lines.back().detail, c.detail);
  }
  // The kill switch is on by now, but the error is about `by`, so an unknown cause is rejected
  // before the state of the gate plays a part.
  EXPECT_EQ(error_of(t.invoke("main", "tool_deny", {{"id", "x"}, {"tool", "mail_send"}, {"args", clip}, {"by", "cloud"}})),
            "\"by\" is \"user\", \"stop\" or \"gate\", not \"cloud\"");
}

// A model numbers its calls afresh in every conversation, so the same id
// comes again with other arguments: a new call to approve, whatever became
// of the one before it, in this run of the program or an earlier one.
TEST_F(ToolCommandsTest, AnIdReusedByANewConversationNamesANewCall) {
  struct Case {
    const char* label;
    std::string text;  // the call's argument
    bool denied;       // the user denies it instead of approving it
    bool restart = false;
  };
  // The second row meets an id that was denied, and the third one whose approval was used by a
  // finished call. The last row meets the same id after the tools were set up again.
  const Case cases[] = {
      {"the first conversation, denied", "one", true},
      {"a second conversation", "two", false},
      {"a third", "three", false},
      {"the same after a restart", "four", false, true},
  };
  for (const auto& c : cases) {
    if (c.restart) {
      // Sets the tools up a second time on the same application and folders, so what was kept on
      // disk is still there, as after a real restart.
      ASSERT_TRUE(tools::init(t.app));
    }
    const nlohmann::json call = {{"id", "call_0"}, {"tool", "write_clipboard"}, {"args", {{"text", c.text}}}};
    if (c.denied) {
      const auto denied = t.invoke("main", "tool_deny", call);
      EXPECT_TRUE(denied) << c.label << ": " << error_of(denied);
      continue;
    }
    const auto receipt = t.invoke("main", "tool_approve", call);
    ASSERT_TRUE(receipt) << c.label << ": " << error_of(receipt);
    auto request = call;
    // The approval is recorded under the call's own id, so the approval's id is reused in every
    // round as well.
    request["approvalId"] = "call_0";
    const auto ran = execute(request);
    ASSERT_TRUE(ran) << c.label;
    EXPECT_EQ((*ran)["ok"], true) << c.label << ": " << ran->dump();
    // The text differs in each round, so a call that ran with an earlier approval's arguments
    // would show: "two" would stand where "three" is expected.
    EXPECT_EQ(t.clipboard->text(), c.text) << c.label;
  }
}

TEST_F(ToolCommandsTest, PointerClearWithNoMarkerRepliesNull) {
  // Nothing to clear is a success with JSON null as its value, which compares equal to nullptr; it
  // is not an error.
  EXPECT_EQ(*t.invoke("main", "pointer_clear"), nullptr);
}

}  // namespace
}  // namespace tessik::desktop::tools
