/*
 * Tests the session store from two sides: through the commands session_save, session_load and
 * session_clear, and through save, load and clear called directly on a keychain that fails. The
 * command tests go through run, which dispatches one invocation against the application's command
 * table and hands back its outcome. What one command stores stays in the TestApp for the next, so
 * each case or test starts with a new one. A load with nothing stored answers JSON null.
 */
#include "desktop/session/session_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/commands/dispatcher.h"
#include "desktop/composition/command_table.h"
#include "test_app.h"

namespace tessik::desktop::session {
namespace {

using test::TestApp;

// The outcome is read as soon as dispatch returns, so this works for commands that answer before
// then. A command that answered later would leave the optional empty here, and its callback would
// write to a local that is gone.
commands::Outcome run(TestApp& t, const std::string& name, nlohmann::json args = nlohmann::json::object()) {
  std::optional<commands::Outcome> outcome;
  commands::dispatch(t.app, composition::command_table(),
                     commands::Invocation{.command = name, .window = "main", .args = std::move(args)},
                     [&](commands::Outcome o) { outcome = std::move(o); });
  return std::move(*outcome);
}

// A JSON object of exactly `bytes` bytes.
std::string object_of_size(std::size_t bytes) {
  // The opening takes 6 bytes and the closing 2, so 16384 asks for 16376 times x. The size must be
  // at least 8, since the unsigned subtraction below would wrap round for less.
  std::string text = R"({"k":")";
  text += std::string(bytes - text.size() - 2, 'x');
  text += "\"}";
  return text;
}

TEST(SessionStore, SavesOnlyJsonObjectsWithinTheLimit) {
  struct Case {
    std::string session;
    const char* error;  // null: stored
  };
  // Tells a limit in bytes from one in characters: counted in characters, this text would pass the
  // size check.
  std::string two_byte_chars;
  for (int i = 0; i < 8193; ++i) two_byte_chars += "é";
  const Case cases[] = {
      {"{}", nullptr},
      {" {\"token\": \"a\",\n \"expiresAt\": 1} ", nullptr},
      {object_of_size(16384), nullptr},
      {object_of_size(16385), "session is too large"},
      {std::string(16385, 'x'), "session is too large"},  // the size comes before the JSON check
      {two_byte_chars, "session is too large"},           // 16386 bytes, 8193 characters
      {"[]", "session must be a JSON object"},
      {"null", "session must be a JSON object"},
      {"12", "session must be a JSON object"},
      {"\"{}\"", "session must be a JSON object"},
      {"{} {}", "session must be a JSON object"},
      {"{\"a\":", "session must be a JSON object"},
      {"", "session must be a JSON object"},
  };
  for (const auto& c : cases) {
    TestApp t;
    auto saved = run(t, "session_save", {{"session", c.session}});
    if (c.error) {
      ASSERT_FALSE(saved) << c.session.substr(0, 40);
      EXPECT_EQ(saved.error(), c.error) << c.session.substr(0, 40);
      // A refused save must leave nothing behind. The TestApp is new for each case, so no session
      // from an earlier case can show up here.
      EXPECT_EQ(*run(t, "session_load"), nullptr);
    } else {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(*saved, nullptr);
      // Back byte for byte.
      EXPECT_EQ(*run(t, "session_load"), c.session);
    }
  }
}

TEST(SessionStore, TheArgumentMustBeTheObjectsText) {
  TestApp t;
  // The inner braces build a JSON object, not its text, so the argument is refused for its type
  // before any session check.
  EXPECT_EQ(run(t, "session_save", {{"session", {{"token", "a"}}}}).error(),
            "invalid args `session` for command `session_save`: invalid type: map, expected a string");
  EXPECT_EQ(run(t, "session_save").error(),
            "invalid args `session` for command `session_save`: command session_save missing required key session");
  EXPECT_EQ(*run(t, "session_load"), nullptr);
}

TEST(SessionStore, LoadAndClearWithNothingStored) {
  TestApp t;
  EXPECT_EQ(*run(t, "session_load"), nullptr);
  EXPECT_EQ(*run(t, "session_clear"), nullptr);
  ASSERT_TRUE(run(t, "session_save", {{"session", "{\"a\":1}"}}));
  EXPECT_EQ(*run(t, "session_clear"), nullptr);
  // Clearing is repeatable: with the session already gone it still succeeds with null.
  EXPECT_EQ(*run(t, "session_clear"), nullptr);
  EXPECT_EQ(*run(t, "session_load"), nullptr);
}

TEST(SessionStore, KeychainFailuresAreSaidPerOperation) {
  test::BrokenKeychain broken;
  EXPECT_EQ(load(broken).error(), "cannot read keychain: the collection is locked");
  EXPECT_EQ(save(broken, "{}").error(), "cannot write keychain: the collection is locked");
  EXPECT_EQ(clear(broken).error(), "cannot clear keychain: the collection is locked");
  // Refused texts never reach the keychain.
  const int before = broken.calls;
  EXPECT_EQ(save(broken, "[]").error(), "session must be a JSON object");
  // This text is both too large and not JSON; the size message shows which check comes first.
  EXPECT_EQ(save(broken, std::string(16385, '{')).error(), "session is too large");
  EXPECT_EQ(broken.calls, before);

  broken.unreachable = true;
  const std::string kUnavailable = "keychain unavailable: Could not connect: No such file or directory";
  EXPECT_EQ(load(broken).error(), kUnavailable);
  EXPECT_EQ(save(broken, "{}").error(), kUnavailable);
  EXPECT_EQ(clear(broken).error(), kUnavailable);
  EXPECT_EQ(broken.calls, before);
}

}  // namespace
}  // namespace tessik::desktop::session
