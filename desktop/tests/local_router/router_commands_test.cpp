/*
 * Sends a long sequence of router commands to one manager and checks the reply to each, whether
 * the main window heard of a change, and that the announced status equals the one asked for right
 * afterwards. The rows build on each other: a key and a connection id captured by early checks
 * feed later rows, and a connection can be removed only once no combo uses it. At the end the
 * settings file, the events and the keychain are searched for secrets left behind.
 */
#include "desktop/local_router/router_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "desktop/local_router/init.h"
#include "desktop/tools/init.h"
#include "local_router/keys/key_store.h"
#include "support/files.h"
#include "test_support/loopback_ports.h"
#include "test_app.h"

namespace tessik::desktop::local_router {
namespace {

namespace keys = tessik::local_router::keys;

// The router's manager opened as start-up opens it, on an in-memory
// keychain; every window listens for the router's event.
struct RouterShell {
  test::TestApp t;
  std::filesystem::path settings = t.dir.path() / "config" / "local-router.json";

  // The windows listen before init runs, or the start-up announcement would be lost and the wait
  // below would have nothing to find.
  RouterShell() {
    EXPECT_TRUE(tools::init(t.app));
    t.listen_everywhere({"local-router:changed"});
    EXPECT_TRUE(init(t.app, t.app.managed.tool_runtime));
    // The start-up task's one announcement.
    while (t.delivered_to("main").empty())
      if (!t.main_thread.run_when_posted()) break;
    // Drops the start-up announcement, so the first row counts only its own events.
    t.pages.scripts.clear();
  }

  // The statuses announced to the main window since the last call.
  std::vector<nlohmann::json> announced() {
    std::vector<nlohmann::json> out;
    for (auto& d : t.delivered_to("main")) out.push_back(d.payload);
    // Clearing after the read is what limits the next call to newer events.
    t.pages.scripts.clear();
    return out;
  }
};

// One command after another on the same router; each row says what the
// reply is and whether the pages heard of a change.
TEST(RouterCommands, EachRepliesItsOperationAndAnnouncesEveryChange) {
  RouterShell r;
  const tessik::test::ReservedPort reserved;
  const auto port = reserved.number();
  // Both are filled by checks as rows run, and later rows read them through references; reordering
  // the rows would leave them empty.
  std::string key;
  std::string connection_id;
  const std::string bad_args = "invalid args `port` for command `local_router_set_port`: ";
  struct Row {
    std::string command;
    // A function and not a ready value, because connection_id is still empty while the table is
    // being built.
    std::function<nlohmann::json()> args;
    // Checks the reply; returns what was wrong, empty when right.
    std::function<std::string(const commands::Outcome&)> check;
    // Depends on how far the command got, not on success. Port 80 reads as a number and is refused
    // by the operation, so it is announced; port "x" fails while the arguments are read, so it is
    // not.
    bool announced;
  };
  // The inner function copies the expected text, since it is called long after this one has
  // returned.
  auto error_is = [](std::string expected) {
    return [expected](const commands::Outcome& o) -> std::string {
      if (o) return "expected the error " + expected + ", got " + o->dump();
      return o.error() == expected ? "" : "expected the error " + expected + ", got " + o.error();
    };
  };
  // An error is reported before the reply is opened, so the row's own condition sees only real
  // values.
  auto value_is = [](std::function<bool(const nlohmann::ordered_json&)> ok) {
    return [ok](const commands::Outcome& o) -> std::string {
      if (!o) return "unexpected error " + o.error();
      return ok(*o) ? "" : "unexpected reply " + o->dump();
    };
  };
  auto none = [] { return nlohmann::json::object(); };
  const std::vector<Row> rows = {
      {"local_router_status", none,
       value_is([](auto& s) { return s["running"] == false && s["keyLastFour"].is_null(); }), false},
      {"local_router_reveal_key", none, error_is("there is no key yet; switch the router on first"), false},
      {"local_router_rotate_key", none, value_is([&](auto& k) {
         key = k.template get<std::string>();
         // With 77 characters, substr(73) in the enable row is the last four, the part the status
         // shows.
         return key.size() == 77;
       }),
       true},
      {"local_router_reveal_key", none, value_is([&](auto& k) { return k == key; }), false},
      {"local_router_set_port",
       [] {
         return nlohmann::json{{"port", 80}};
       },
       error_is("port must be between 1024 and 65535"), true},
      {"local_router_set_port",
       [] {
         return nlohmann::json{{"port", "x"}};
       },
       error_is(bad_args + "invalid type: string \"x\", expected u32"), false},
      {"local_router_set_port",
       [&] {
         return nlohmann::json{{"port", port}};
       },
       value_is([&](auto& s) {
         // The base URL follows the new port while the router is still off.
         return s["port"] == port && s["anthropicBaseUrl"] == fmt::format("http://127.0.0.1:{}", port);
       }),
       true},
      {"local_router_enable", none,
       value_is([&](auto& s) { return s["running"] == true && s["keyLastFour"] == key.substr(73); }), true},
      {"local_router_set_ollama_url",
       [] {
         return nlohmann::json{{"url", "http://127.0.0.1:11434"}};
       },
       value_is([](auto& s) { return s["ollamaUrl"] == "http://127.0.0.1:11434"; }), true},
      {"local_router_add_connection",
       [] {
         return nlohmann::json{{"connection",
                                {{"label", "Work"},
                                 {"kind", "openai_compatible"},
                                 {"baseUrl", "https://models.example.com/v1"},
                                 {"models", {"m-large"}},
                                 {"apiKey", "sk-never-shown-1234"}}}};
       },
       value_is([&](auto& s) {
         // Keeps the id the manager gave the connection; the pricing, combo and removal rows need
         // it.
         connection_id = s["connections"][0]["id"].template get<std::string>();
         return s["connections"].size() == 1 && s["warnings"].empty();
       }),
       true},
      {"local_router_add_connection",
       [] {
         return nlohmann::json{{"connection", {{"label", "No key"}}}};
       },
       [](const commands::Outcome& o) -> std::string {
         // Only the start of the message is compared, so the row does not depend on which missing
         // field is named.
         return !o && o.error().starts_with("invalid args `connection` for command `local_router_add_connection`: ")
                    ? ""
                    : "expected the argument refusal";
       },
       false},
      {"local_router_set_connection_pricing",
       [] {
         // The arguments are well formed but no connection has this id, so the operation itself
         // refuses and the status is still announced.
         return nlohmann::json{
             {"id", "conn-00000000"}, {"prices", nlohmann::json::object()}, {"limits", nlohmann::json::object()}};
       },
       error_is("unknown connection"), true},
      {"local_router_set_connection_pricing",
       [&] {
         return nlohmann::json{{"id", connection_id},
                               {"prices", {{"m-large", {{"inputPerMTok", 3}, {"outputPerMTok", 15}}}}},
                               {"limits", {{"requestsPerMinute", 60}}}};
       },
       value_is([](auto& s) { return s["connections"][0]["limits"]["requestsPerMinute"] == 60; }), true},
      {"local_router_add_combo",
       [&] {
         // The extra braces make steps an array holding one object. The model is sent with spaces
         // around it and must come back trimmed.
         return nlohmann::json{{"combo",
                                {{"name", "fast"},
                                 {"strategy", "priority"},
                                 {"steps", {{{"connectionId", connection_id}, {"model", " m-large "}}}}}}};
       },
       value_is([](auto& s) { return s["combos"][0]["steps"][0]["model"] == "m-large"; }), true},
      {"local_router_add_combo",
       [] {
         // Only the capital letter in the name is wrong: "ollama" is accepted as a connection id
         // in the update row below, without having been added.
         return nlohmann::json{
             {"combo",
              {{"name", "Fast"}, {"strategy", "priority"}, {"steps", {{{"connectionId", "ollama"}, {"model", "m"}}}}}}};
       },
       error_is("combo names use lowercase letters, digits and \"-\", start with a letter or digit and have at most 40 "
                "characters"),
       true},
      {"local_router_list_combos", none, value_is([](auto& l) { return l.size() == 1 && l[0]["name"] == "fast"; }),
       false},
      {"local_router_remove_connection",
       [&] {
         // Refused because the step of "fast" still names this connection; the same command
         // succeeds near the end, once the combo has moved to "ollama" and been removed.
         return nlohmann::json{{"id", connection_id}};
       },
       error_is("this connection is a step of the combo \"fast\"; edit or remove the combo first"), true},
      {"local_router_update_combo",
       [] {
         // The outer name picks the combo and the inner object replaces it, name included. From
         // here on "fast" is unknown, as the next row checks.
         return nlohmann::json{{"name", "fast"},
                               {"combo",
                                {{"name", "quick"},
                                 {"strategy", "cheapest"},
                                 {"steps", {{{"connectionId", "ollama"}, {"model", "llama3"}}}}}}};
       },
       value_is([](auto& s) { return s["combos"][0]["name"] == "quick"; }), true},
      {"local_router_remove_combo",
       [] {
         return nlohmann::json{{"name", "fast"}};
       },
       error_is("unknown combo"), true},
      {"local_router_remove_combo",
       [] {
         return nlohmann::json{{"name", "quick"}};
       },
       value_is([](auto& s) { return s["combos"].empty(); }), true},
      {"local_router_remove_connection",
       [&] {
         return nlohmann::json{{"id", connection_id}};
       },
       value_is([](auto& s) { return s["connections"].empty(); }), true},
      {"local_router_disable", none, value_is([](auto& s) { return s["running"] == false && s["enabled"] == false; }),
       true},
  };

  std::vector<std::string> everything_announced;
  for (const auto& row : rows) {
    const auto args = row.args();
    auto reply = r.t.invoke("main", row.command, args);
    EXPECT_EQ(row.check(reply), "") << row.command << " " << args;
    auto events = r.announced();
    // Stops the test at the first mismatch, because later rows rely on this one and events[0]
    // below needs an entry.
    ASSERT_EQ(events.size(), row.announced ? 1u : 0u) << row.command << " " << args;
    if (row.announced) {
      // The event carries the status as it is after the command, failed or not.
      auto now = r.t.invoke("main", "local_router_status");
      // Converted to plain json, which sorts its keys, so the order of fields in the reply does
      // not matter.
      EXPECT_EQ(events[0], nlohmann::json(*now)) << row.command;
      everything_announced.push_back(events[0].dump());
    }
  }
  // The same command works from the main window; the refusal depends on the window that calls.
  EXPECT_EQ(r.t.invoke("hud", "local_router_status").error(), "Command local_router_status not allowed by ACL");

  // The connection's key went to the keychain only: never into the settings
  // file or an event.
  auto file = support::read_file_if_exists(r.settings);
  // Two checks: the read succeeded, and the file exists.
  ASSERT_TRUE(file && *file);
  // Searches for the key's beginning, so a shortened copy would be found as well.
  EXPECT_EQ((*file)->find("sk-never-shown"), std::string::npos);
  for (const auto& event : everything_announced) {
    EXPECT_EQ(event.find("sk-never-shown"), std::string::npos);
    // The whole key must not appear; its last four characters do, as keyLastFour.
    EXPECT_EQ(event.find(key), std::string::npos);
  }
  // Removing the connection also removed its key from the keychain.
  EXPECT_EQ(*r.t.keychain.get(keys::kKeychainService, "connection:" + connection_id), std::nullopt);
}

}  // namespace
}  // namespace tessik::desktop::local_router
