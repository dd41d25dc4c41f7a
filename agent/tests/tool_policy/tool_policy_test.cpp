/*
 * Tests a tool policy through its whole life: loaded from a JSON file, asked for decisions,
 * checked for bad rules and saved back. Each test that touches the disk works in a temporary
 * folder of its own, so the tests share no state and can run in any order. Error texts and saved
 * bytes are compared in full, so a change of wording, indentation or field order fails here.
 */
#include "tool_policy/tool_policy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.h"
#include "test_support/temp_dir.h"

namespace tessik::tool_policy {
namespace {

using tools::Risk;

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the next call reads it. Binary mode keeps the bytes as given, including the invalid UTF-8 one of
// the cases needs.
void write(const std::filesystem::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Unwraps both layers without checking, so call it only for a file that exists and can be read.
std::string read(const std::filesystem::path& path) { return **support::read_file_if_exists(path); }

TEST(ToolPolicy, MissingFileIsTheDefaultAndIsNotCreated) {
  test::TempDir dir;
  auto policy = ToolPolicy::load(dir.path() / "policy.json");
  ASSERT_TRUE(policy.ok()) << policy.error();
  EXPECT_EQ(*policy, ToolPolicy{});
  EXPECT_TRUE(dir.entries(dir.path()).empty());
  // With no rules set, the risk alone decides: reading is allowed and anything else asks.
  for (const auto& entry : tools::catalogue()) {
    EXPECT_EQ(policy->decide(entry.name, entry.risk), entry.risk == Risk::Read ? Decision::Allow : Decision::Ask)
        << entry.name;
  }
}

TEST(ToolPolicy, LoadsOrRefusesFiles) {
  // Columns count from one and name the last character of the offending token. In
  // {"rules":{"ui_type":"maybe"}} the value "maybe" fills columns 21 to 27, so the error says 27;
  // in the "shell" case the key fills 28 to 34, so the report says 34.
  const struct {
    std::string_view text;
    std::optional<ToolPolicy> policy;  // no value: refused with `error`
    std::string_view error;
  } cases[] = {
      {"{}", ToolPolicy{}, ""},
      {R"({"rules":{"take_screenshot":"deny","ui_type":"allow"},"killSwitch":true})",
       ToolPolicy{{{"take_screenshot", Decision::Deny}, {"ui_type", Decision::Allow}}, true}, ""},
      {"{\n  \"killSwitch\": false\n}", ToolPolicy{}, ""},
      // An allow on a destructive tool is weakened, not refused.
      {R"({"rules":{"mail_send":"allow","run_jxa":"deny"}})",
       ToolPolicy{{{"mail_send", Decision::Ask}, {"run_jxa", Decision::Deny}}, false}, ""},
      {"", std::nullopt, "policy file is invalid: EOF while parsing a value at line 1 column 0"},
      {"null", std::nullopt,
       "policy file is invalid: invalid type: null, expected struct ToolPolicy at line 1 column 4"},
      {"{\n  \"rules\": {},\n  \"extra\": 1\n}", std::nullopt,
       "policy file is invalid: unknown field `extra`, expected `rules` or `killSwitch` at line 3 column 9"},
      {R"({"rules":{"ui_type":"maybe"}})", std::nullopt,
       "policy file is invalid: unknown variant `maybe`, expected one of `allow`, `ask`, `deny` at line 1 column 27"},
      {R"({"rules":{"ui_type":"Allow"}})", std::nullopt,
       "policy file is invalid: unknown variant `Allow`, expected one of `allow`, `ask`, `deny` at line 1 column 27"},
      {R"({"killSwitch":true,"killSwitch":false})", std::nullopt,
       "policy file is invalid: duplicate field `killSwitch` at line 1 column 31"},
      {R"({"killSwitch":"yes"})", std::nullopt,
       "policy file is invalid: invalid type: string \"yes\", expected a boolean at line 1 column 19"},
      {R"({"rules":[]})", std::nullopt,
       "policy file is invalid: invalid type: sequence, expected a map at line 1 column 10"},
      // A rule for a tool outside the catalogue costs only itself: it is
      // named, with its place, and the others stand.
      {R"({"rules":{"ui_type":"deny","shell":"allow"}})",
       ToolPolicy{{{"ui_type", Decision::Deny}}, false,
                  FileReport{"", std::nullopt, {"unknown tool \"shell\" in policy at line 1 column 34"}}},
       ""},
      {"{\"rules\":{\"ui_type\":\"deny\xff\"}}", std::nullopt,
       "cannot read policy: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto path = dir.path() / "policy.json";
    write(path, c.text);
    auto policy = ToolPolicy::load(path);
    if (c.policy) {
      ASSERT_TRUE(policy.ok()) << c.text << ": " << policy.error();
      ToolPolicy expected = *c.policy;
      // The table cannot know the temporary path, so a case that expects a report leaves its file
      // empty and it is filled in here.
      if (expected.report) expected.report->file = path.string();
      EXPECT_EQ(*policy, expected) << c.text;
    } else {
      ASSERT_FALSE(policy.ok()) << c.text;
      EXPECT_EQ(policy.error(), c.error) << c.text;
    }
    // Runs for accepted and refused files alike: even an allow that was weakened to ask in memory
    // stays an allow on disk.
    EXPECT_EQ(read(path), c.text) << "loading never alters the file";
  }
}

TEST(ToolPolicy, UnreadableFileIsAReadError) {
  test::TempDir dir;
  // A folder in the file's place fails to read for every user, whereas removed permission bits
  // would not stop root.
  std::filesystem::create_directory(dir.path() / "policy.json");
  auto policy = ToolPolicy::load(dir.path() / "policy.json");
  ASSERT_FALSE(policy.ok());
  EXPECT_EQ(policy.error(), "cannot read policy: " + (dir.path() / "policy.json").string() + " is a folder, not a file");
}

// What the runtime holds while the file does not read is none of the
// person's rules: saved, it would put an empty rule set in their place.
TEST(ToolPolicy, ABlockedPolicyNeverSavesOverTheFileItCouldNotRead) {
  test::TempDir dir;
  const auto path = dir.path() / "policy.json";
  // The comma after the last rule makes this invalid JSON, a likely slip when the file is edited
  // by hand.
  write(path, "{ \"rules\": {\"read_clipboard\": \"deny\",} }");
  const auto loaded = ToolPolicy::load(path);
  ASSERT_FALSE(loaded.ok());
  // The blocked policy carries the path and the load error with it; both the JSON for the pages
  // and the later refusal to save repeat them. Its kill switch starts on, and it has no rules.
  ToolPolicy held = ToolPolicy::blocked(path, loaded.error());
  EXPECT_TRUE(held.kill_switch);
  EXPECT_TRUE(held.rules.empty());
  EXPECT_EQ(to_json(held)["policyFile"],
            (nlohmann::ordered_json{{"path", path.string()}, {"unread", loaded.error()}, {"unknownTools", nlohmann::ordered_json::array()}}));
  // Both switch positions are tried because the refusal must come from the policy being blocked.
  // Turning the switch off does not make it savable.
  for (const bool on : {false, true}) {
    held.kill_switch = on;
    const auto saved = held.save(path);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), path.string() + " could not be read, so it is kept as it is: " + loaded.error());
  }
  EXPECT_EQ(read(path), "{ \"rules\": {\"read_clipboard\": \"deny\",} }");
  // A single entry shows that the refused saves left neither a temporary nor a set-aside copy
  // behind.
  EXPECT_EQ(dir.entries(dir.path()), std::vector<std::string>{"policy.json"});
}

// Rules chosen anew (not a blocked policy) may replace a file that does not
// read, but its bytes are first kept under a name of their own, a new one
// each time.
TEST(ToolPolicy, AFileThatDoesNotReadIsSetAsideBeforeItIsReplaced) {
  test::TempDir dir;
  const auto path = dir.path() / "policy.json";
  const ToolPolicy chosen{{{"ui_type", Decision::Deny}}, true};
  // The two texts fail in different ways: the first is not JSON at all, the second is good JSON
  // with an unknown decision. Both count as files that do not read. The second pass overwrites the
  // good file the first one saved, so the path is broken again before the next save.
  for (const std::string broken : {"{ not json", "{\"rules\":{\"ui_type\":\"never\"}}"}) {
    write(path, broken);
    ASSERT_TRUE(chosen.save(path).ok());
    EXPECT_EQ(*ToolPolicy::load(path), chosen);
  }
  EXPECT_EQ(read(dir.path() / "policy.json.unread"), "{ not json");
  // The name "policy.json.unread" was taken by the first pass, so the second copy gets the suffix
  // "-2" and the earlier bytes survive.
  EXPECT_EQ(read(dir.path() / "policy.json.unread-2"), "{\"rules\":{\"ui_type\":\"never\"}}");
  // A file that reads is simply replaced.
  ASSERT_TRUE(chosen.save(path).ok());
  // Still two set-aside copies after three saves, since the last save replaced a file that did
  // read.
  EXPECT_EQ(dir.entries(dir.path()), (std::vector<std::string>{"policy.json", "policy.json.unread", "policy.json.unread-2"}));
}

// Rules for tools this version does not know (a newer version's, or a slip
// of the hand) are kept in the file through every save, though never used.
TEST(ToolPolicy, RulesForToolsThisVersionDoesNotKnowStayInTheFile) {
  test::TempDir dir;
  const auto path = dir.path() / "policy.json";
  write(path, R"({"rules": {"ui_type": "deny", "future_tool": "deny", "read_clipbaord": "allow"}})");
  auto loaded = ToolPolicy::load(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->rules, (std::unordered_map<std::string, Decision>{{"ui_type", Decision::Deny}}));
  ASSERT_TRUE(loaded->report);
  // Listed in file order, each with the place where its key ends: "future_tool" with its quotes
  // fills columns 31 to 43, and "read_clipbaord" fills 54 to 69.
  EXPECT_EQ(loaded->report->unknown_tools,
            (std::vector<std::string>{"unknown tool \"future_tool\" in policy at line 1 column 43",
                                      "unknown tool \"read_clipbaord\" in policy at line 1 column 69"}));
  // A report can exist for a file that loaded well; `unread` is set only when the file itself
  // could not be read.
  EXPECT_FALSE(loaded->report->unread);

  loaded->kill_switch = true;
  ASSERT_TRUE(loaded->save(path).ok());
  // The known rule comes first, then the unknown ones in the order the file had them, with their
  // values unchanged.
  EXPECT_EQ(read(path),
            "{\n  \"rules\": {\n    \"ui_type\": \"deny\",\n    \"future_tool\": \"deny\",\n    \"read_clipbaord\": "
            "\"allow\"\n  },\n  \"killSwitch\": true\n}");
  // A policy that never saw them keeps them too.
  ASSERT_TRUE((ToolPolicy{{{"open_app", Decision::Ask}}, false}).save(path).ok());
  const auto again = ToolPolicy::load(path);
  // The saved policy held no report, so the unknown rules can only have come from the file being
  // replaced. The known "ui_type" rule was not carried over, because known tools follow the policy
  // being saved.
  EXPECT_EQ(again->rules, (std::unordered_map<std::string, Decision>{{"open_app", Decision::Ask}}));
  EXPECT_EQ(again->report->unknown_tools.size(), 2u);
}

TEST(ToolPolicy, ValidateRulesAsTheyComeFromThePages) {
  // Seventy characters take 140 bytes and the sixty expected ones 120. A cut at 60 bytes would
  // show only thirty characters, so the two ways of counting give different texts.
  std::string accented, accented_shown;  // two bytes per character
  for (int i = 0; i < 70; ++i) accented += "\xc3\xa9";
  for (int i = 0; i < 60; ++i) accented_shown += "\xc3\xa9";
  // Each refused case holds a single rule, so the expected error does not depend on the order in
  // which an unordered map is walked.
  const struct {
    std::unordered_map<std::string, Decision> rules;
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, ""},
      {{{"ui_type", Decision::Allow}, {"mail_send", Decision::Ask}, {"run_jxa", Decision::Deny}}, ""},
      {{{"take_screenshot", Decision::Deny}}, ""},
      {{{"mail_send", Decision::Allow}},
       "\"mail_send\" can change or send things that are hard to undo, so it always asks first"},
      {{{"write_text_file", Decision::Allow}},
       "\"write_text_file\" can change or send things that are hard to undo, so it always asks first"},
      {{{"Mail_send", Decision::Ask}}, "unknown tool \"Mail_send\" in policy"},
      {{{std::string(200, 'x'), Decision::Deny}}, "unknown tool \"" + std::string(60, 'x') + "\" in policy"},
      // Cut by characters, not bytes.
      {{{accented, Decision::Deny}}, "unknown tool \"" + accented_shown + "\" in policy"},
  };
  for (const auto& c : cases) {
    const ToolPolicy policy{c.rules, false};
    // Stricter than loading: an allow on "mail_send" or an unknown tool is an error here, while a
    // file with the same rule loads with the allow weakened or the unknown rule reported.
    auto checked = policy.validate_rules();
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error();
    } else {
      ASSERT_FALSE(checked.ok()) << c.error;
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// The pages' gate restates this table: web/tests/coreTables.test.ts reads
// these cases and holds the pages to them.
TEST(ToolPolicy, Decide) {
  // Covers all twelve pairs of four rule states and three risks. An explicit rule wins in every
  // pair but one: allow on a destructive tool still asks.
  const struct {
    std::optional<Decision> rule;
    Risk risk;
    Decision decision;
  } cases[] = {
      {std::nullopt, Risk::Read, Decision::Allow},       {std::nullopt, Risk::Write, Decision::Ask},
      {std::nullopt, Risk::Destructive, Decision::Ask},  {Decision::Allow, Risk::Read, Decision::Allow},
      {Decision::Allow, Risk::Write, Decision::Allow},   {Decision::Allow, Risk::Destructive, Decision::Ask},
      {Decision::Ask, Risk::Read, Decision::Ask},        {Decision::Ask, Risk::Write, Decision::Ask},
      {Decision::Ask, Risk::Destructive, Decision::Ask}, {Decision::Deny, Risk::Read, Decision::Deny},
      {Decision::Deny, Risk::Write, Decision::Deny},     {Decision::Deny, Risk::Destructive, Decision::Deny},
  };
  for (const auto& c : cases) {
    ToolPolicy policy;
    // Without a rule the map stays empty, which tests the fallback to the risk. The name need not
    // be in the catalogue, as the risk is passed in.
    if (c.rule) policy.rules["some_tool"] = *c.rule;
    policy.kill_switch = true;  // decide never looks at it
    EXPECT_EQ(policy.decide("some_tool", c.risk), c.decision)
        << (c.rule ? json_name(*c.rule) : "none") << " " << tools::display_name(c.risk);
  }
}

TEST(ToolPolicy, SavesPrettyOwnerOnlyWithNoTemporaryLeft) {
  test::TempDir dir;
  const auto path = dir.path() / "config" / "policy.json";  // the folder is created
  ASSERT_TRUE(ToolPolicy{}.save(path).ok());
  // Both fields are written even at their defaults, with two-space indents and no newline at the
  // end.
  EXPECT_EQ(read(path), "{\n  \"rules\": {},\n  \"killSwitch\": false\n}");

  const ToolPolicy one{{{"ui_type", Decision::Deny}}, true};
  ASSERT_TRUE(one.save(path).ok());
  EXPECT_EQ(read(path), "{\n  \"rules\": {\n    \"ui_type\": \"deny\"\n  },\n  \"killSwitch\": true\n}");
  // The reply has the same fields in the same order as the file, but on one line without spaces.
  EXPECT_EQ(reply_body(one), R"({"rules":{"ui_type":"deny"},"killSwitch":true})");

  const ToolPolicy many{{{"ui_type", Decision::Deny}, {"mail_send", Decision::Ask}, {"open_url", Decision::Allow}},
                        false};
  ASSERT_TRUE(many.save(path).ok());
  // With several rules in an unordered map the order in the file is not fixed, so this compares
  // the policy loaded back instead of the text.
  EXPECT_EQ(*ToolPolicy::load(path), many);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.entries(path.parent_path()), std::vector<std::string>{"policy.json"});
}

TEST(ToolPolicy, SaveFailures) {
  test::TempDir dir;
  // A plain file where the second case needs a folder, so creating "file/sub" fails with "Not a
  // directory".
  write(dir.path() / "file", "x");
  // The inner folder keeps "taken" from being empty, so a file cannot be renamed over it.
  std::filesystem::create_directories(dir.path() / "taken" / "inside");
  const struct {
    std::filesystem::path path;
    std::string_view error;
  } cases[] = {
      {"policy.json", "policy path has no parent folder"},
      {dir.path() / "file" / "sub" / "policy.json", "cannot create policy folder: Not a directory (os error 20)"},
      // Renaming over a folder that is not empty fails after the temporary was written.
      {dir.path() / "taken", "cannot save policy: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto saved = ToolPolicy{}.save(c.path);
    ASSERT_FALSE(saved.ok()) << c.path;
    EXPECT_EQ(saved.error(), c.error);
  }
  // Only the two entries made above remain, so the save that failed at the rename also removed its
  // temporary.
  EXPECT_EQ(dir.entries(dir.path()), (std::vector<std::string>{"file", "taken"}));
}

}  // namespace
}  // namespace tessik::tool_policy
