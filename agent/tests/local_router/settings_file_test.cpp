/*
 * Checks how router settings travel between a JSON file and memory: parse_settings on text,
 * load_settings and save_settings on a path, and settings_text for the written form. Parsing is
 * held to exact error messages with line and column, so both the wording and the position are part
 * of what is pinned. The file tests each work in a temporary folder of their own and also look at
 * what is left there afterwards, since a failed load or save must leave the earlier file as it
 * was.
 */
#include "local_router/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/files.h"
#include "test_support/temp_dir.h"

namespace tessik::local_router {
namespace {

// The exact text of default settings, with two-space indents and no newline at the end. It is also
// what the failed-save test expects to find still on disk, so a changed default has to be changed
// here too.
constexpr std::string_view kDefaultText =
    "{\n"
    "  \"enabled\": false,\n"
    "  \"port\": 47831,\n"
    "  \"ollamaUrl\": \"http://localhost:11434\",\n"
    "  \"connections\": [],\n"
    "  \"combos\": []\n"
    "}";

void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Unwraps both layers around the text without checking them, so call it only where the file must
// exist.
std::string read(const std::filesystem::path& path) { return **support::read_file_if_exists(path); }

// A connection with no prices and no limits set. Tests copy it and change single fields, so
// whatever differs from it is what the test is about.
CloudConnection sample_connection() {
  CloudConnection c;
  c.id = "conn-0a1b2c3d";
  c.label = "Work";
  c.kind = ConnectionKind::OpenAiCompatible;
  c.base_url = "https://api.example.com/v1";
  c.models = {"gpt-x", "gpt-y"};
  return c;
}

// A missing file is not an error: loading gives the defaults, and it must not create the file as a
// side effect.
TEST(RouterSettingsFile, MissingFileGivesDefaultsAndWritesNothing) {
  test::TempDir dir;
  const auto path = dir.path() / "local-router.json";
  auto settings = load_settings(path);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(*settings, RouterSettings{});
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(settings_text(*settings), kDefaultText);
}

TEST(RouterSettingsFile, ReadsPartialAndPositionalForms) {
  struct Case {
    const char* text;
    RouterSettings expected;
  };
  RouterSettings port80;
  port80.port = 80;  // only the command that changes the port checks its range
  RouterSettings with_combo;
  // The expected value for two rows below, one giving the combo and its step as arrays in field
  // order, the other as objects with named fields. Both must read the same.
  with_combo.combos = {{"fast", RouterStrategy::RoundRobin, {{"ollama", "llama3"}}}};
  RouterSettings with_connection;
  with_connection.connections = {sample_connection()};
  with_connection.connections[0].limits.requests_per_minute = 5;
  // The row for this connection lists gpt-x twice in its prices, first 1 and 2, then 3 and 15.5.
  // The later entry wins, unlike a repeated settings field such as port, which is refused.
  with_connection.connections[0].prices["gpt-x"] = {3, 15.5};
  const Case cases[] = {
      {"{}", {}},
      {"  {}\n", {}},
      {R"({"enabled":false,"port":47831,"ollamaUrl":"http://localhost:11434","connections":[]})", {}},
      {R"({"port":80})", port80},
      {R"({"combos":[["fast","round_robin",[["ollama","llama3"]]]]})", with_combo},
      {R"({"combos":[{"name":"fast","strategy":"round_robin","steps":[{"connectionId":"ollama","model":"llama3"}]}]})",
       with_combo},
      {R"({"connections":[{"id":"conn-0a1b2c3d","label":"Work","kind":"openai_compatible",
           "baseUrl":"https://api.example.com/v1","models":["gpt-x","gpt-y"],
           "prices":{"gpt-x":{"inputPerMTok":1,"outputPerMTok":2},"gpt-x":{"inputPerMTok":3,"outputPerMTok":15.5}},
           "limits":{"requestsPerMinute":5,"tokensPerMinute":null}}]})",
       with_connection},
  };
  // Missing fields take their defaults, and a null limit equals one left out, so each row can be
  // compared with a whole RouterSettings.
  for (const auto& c : cases) {
    auto settings = parse_settings(c.text);
    ASSERT_TRUE(settings) << c.text << ": " << settings.error();
    EXPECT_EQ(*settings, c.expected) << c.text;
  }
}

TEST(RouterSettingsFile, RefusesWhatDoesNotReadAsSettings) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and mostly point at the last character read: in {"port": 70000} the
  // digits fill columns 10 to 14, so the error is at 14. For an unknown or duplicate key it is the
  // key's closing quote. In the raw strings that run over two lines, the indent of the second line
  // is part of the JSON: ten spaces come before "limits", which puts the end of -1 at column 37.
  // Reindenting those rows would break their expected columns.
  const Case cases[] = {
      {"", "router settings file is invalid: EOF while parsing a value at line 1 column 0"},
      {"{\"port\": 1,}", "router settings file is invalid: trailing comma at line 1 column 12"},
      {"{} {}", "router settings file is invalid: trailing characters at line 1 column 4"},
      {"{\n  \"ollamaURL\": \"http://localhost:11434\"\n}",
       "router settings file is invalid: unknown field `ollamaURL`, expected one of `enabled`, `port`, `ollamaUrl`, "
       "`connections`, `combos` at line 2 column 13"},
      {"{\"port\": 1, \"port\": 2}", "router settings file is invalid: duplicate field `port` at line 1 column 18"},
      {"{\"port\": 70000}",
       "router settings file is invalid: invalid value: integer `70000`, expected u16 at line 1 column 14"},
      {"{\"port\": \"47831\"}",
       "router settings file is invalid: invalid type: string \"47831\", expected u16 at line 1 column 16"},
      {"{\"port\": 47831.5}",
       "router settings file is invalid: invalid type: floating point `47831.5`, expected u16 at line 1 column 16"},
      {"{\"enabled\": \"true\"}",
       "router settings file is invalid: invalid type: string \"true\", expected a boolean at line 1 column 18"},
      {"[]", nullptr},
      {"null", "router settings file is invalid: invalid type: null, expected struct RouterSettings at line 1 column 4"},
      {R"({"connections":[{"id":"c","label":"l","kind":"openai","baseUrl":"https://x","models":[]}]})",
       "router settings file is invalid: unknown variant `openai`, expected `anthropic` or `openai_compatible` at "
       "line 1 column 53"},
      {R"({"connections":[{"id":"c","label":"l","kind":"anthropic","baseUrl":"https://x","models":[],"apiKey":"k"}]})",
       "router settings file is invalid: unknown field `apiKey`, expected one of `id`, `label`, `kind`, `baseUrl`, "
       "`models`, `prices`, `limits` at line 1 column 99"},
      {R"({"connections":[{"id":"c","label":"l","kind":"anthropic","models":[]}]})",
       "router settings file is invalid: missing field `baseUrl` at line 1 column 69"},
      {R"({"connections":[["c","l","anthropic"]]})",
       "router settings file is invalid: invalid length 3, expected struct CloudConnection with 7 elements at line 1 "
       "column 37"},
      {R"({"connections":[{"id":"c","label":"l","kind":"anthropic","baseUrl":"https://x","models":[],
          "limits":{"tokensPerDay":-1}}]})",
       "router settings file is invalid: invalid value: integer `-1`, expected u64 at line 2 column 37"},
      {R"({"connections":[{"id":"c","label":"l","kind":"anthropic","baseUrl":"https://x","models":[],
          "limits":{"tokensPerDay":1.5}}]})",
       "router settings file is invalid: invalid type: floating point `1.5`, expected u64 at line 2 column 38"},
      {R"({"connections":[{"id":"c","label":"l","kind":"anthropic","baseUrl":"https://x","models":[],
          "prices":{"m":{"inputPerMTok":"1","outputPerMTok":2}}}]})",
       "router settings file is invalid: invalid type: string \"1\", expected f64 at line 2 column 43"},
      {R"({"combos":[{"name":"a","steps":[]}]})",
       "router settings file is invalid: missing field `strategy` at line 1 column 34"},
      {R"({"combos":[{"name":"a","strategy":"fastest","steps":[]}]})",
       "router settings file is invalid: unknown variant `fastest`, expected one of `priority`, `round_robin`, "
       "`cheapest`, `headroom` at line 1 column 43"},
      {R"({"combos":[{"name":"a","strategy":"priority","steps":[{"connectionId":"ollama"}]}]})",
       "router settings file is invalid: missing field `model` at line 1 column 79"},
  };
  for (const auto& c : cases) {
    auto settings = parse_settings(c.text);
    // A row without an error text must parse. That is the empty array: the settings may also be
    // given by position, and leaving out every element gives a valid result, whereas a connection
    // given as an array of 3 is refused for its length.
    if (!c.error) {
      EXPECT_TRUE(settings) << c.text << ": " << settings.error();
      continue;
    }
    ASSERT_FALSE(settings) << c.text;
    EXPECT_EQ(settings.error(), c.error) << c.text;
  }
}

TEST(RouterSettingsFile, ConnectionKeysNeverGoOutInTheClear) {
  struct Case {
    const char* base_url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", true},
      {"http://localhost:8080/v1", true},
      {"http://127.0.0.1:8080", true},
      {"http://[::1]:8080", true},
      {"http://127.1:8080", true},  // the same address, written short
      {"http://api.example.com/v1", false},
      {"http://192.168.1.20:8080", false},
      {"http://127.0.0.2:8080", false},
      {"ftp://api.example.com", false},
  };
  for (const auto& c : cases) {
    // The label Proxy is fixed here because the error names the connection by its label, not by
    // its id.
    const std::string text = std::string(R"({"connections":[{"id":"conn-1","label":"Proxy","kind":"anthropic",)") +
                             R"("baseUrl":")" + c.base_url + R"(","models":["m"]}]})";
    auto settings = parse_settings(text);
    EXPECT_EQ(settings.ok(), c.accepted) << c.base_url;
    // EXPECT_EQ above does not end the test, so the result is checked again before its error is
    // read; a wrongly accepted URL has no error to compare.
    if (!c.accepted && !settings.ok()) {
      EXPECT_EQ(settings.error(),
                "router settings file is invalid: connection \"Proxy\": cloud base URLs must start with https:// "
                "(plain http:// only to localhost, 127.0.0.1 or [::1])");
    }
  }
}

TEST(RouterSettingsFile, MalformedFileIsLeftAsItWas) {
  test::TempDir dir;
  const auto path = dir.path() / "local-router.json";
  // The unknown key sits on the third line, after a valid enabled field, so the test also shows
  // that the good part is not kept or written back.
  const std::string text = "{\n  \"enabled\": true,\n  \"ollamaURL\": \"http://localhost:11434\"\n}\n";
  write(path, text);
  // Inode and modification time are taken before loading, because equal content alone would not
  // reveal a rewrite with the same bytes.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  auto settings = load_settings(path);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error(),
            "router settings file is invalid: unknown field `ollamaURL`, expected one of `enabled`, `port`, "
            "`ollamaUrl`, `connections`, `combos` at line 3 column 13");

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(read(path), text);
  // A new inode would mean the file was replaced by another, and a new time that it was written in
  // place. The folder listing after these checks rules out a backup or temporary file beside it.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(test::TempDir::entries(dir.path()), std::vector<std::string>{"local-router.json"});
}

TEST(RouterSettingsFile, UnreadableFile) {
  test::TempDir dir;
  // A folder under the file's name exists but cannot be read as a file, which must be an error and
  // not count as a missing file that gives defaults.
  const auto folder_in_the_way = dir.path() / "local-router.json";
  std::filesystem::create_directory(folder_in_the_way);
  auto settings = load_settings(folder_in_the_way);
  ASSERT_FALSE(settings);
  // Only the start of the message is compared, since the rest is the detail of the failure and may
  // differ between systems.
  EXPECT_EQ(settings.error().rfind("cannot read router settings: ", 0), 0u) << settings.error();

  const auto latin1 = dir.path() / "latin1.json";
  // The byte e9 opens a three-byte sequence in UTF-8, and the t after it cannot continue one, so
  // the text is invalid. The t also ends the hex escape; a letter from a to f there would be taken
  // into it.
  write(latin1, "{\"ollamaUrl\": \"http://h\xe9te:11434\"}");
  settings = load_settings(latin1);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error(), "cannot read router settings: the file is not valid UTF-8");
}

TEST(RouterSettingsFile, WritesTheFileFormAndReadsItBack) {
  test::TempDir dir;
  const auto path = dir.path() / "config" / "local-router.json";  // the folder is made on the first save

  RouterSettings settings;
  settings.enabled = true;
  settings.port = 47900;
  auto plain = sample_connection();
  auto limited = sample_connection();
  limited.id = "conn-ffffffff";
  limited.label = "Limited";
  limited.kind = ConnectionKind::Anthropic;
  // Given with gpt-y first, yet gpt-x comes first in the file: prices are written in key order, so
  // the same settings give the same text. Whole prices get a decimal, 3 becoming 3.0.
  limited.prices = {{"gpt-y", {0.25, 1.0}}, {"gpt-x", {3, 15}}};
  limited.limits.tokens_per_day = 100000;
  // The first connection shows that empty prices and limits are left out of the file. The second
  // sets a single limit, and then all three are written, the unset ones as null.
  settings.connections = {plain, limited};
  settings.combos = {{"mix", RouterStrategy::Cheapest, {{"ollama", "llama3"}, {"conn-ffffffff", "gpt-x"}}}};

  ASSERT_TRUE(save_settings(path, settings));
  EXPECT_EQ(read(path), R"({
  "enabled": true,
  "port": 47900,
  "ollamaUrl": "http://localhost:11434",
  "connections": [
    {
      "id": "conn-0a1b2c3d",
      "label": "Work",
      "kind": "openai_compatible",
      "baseUrl": "https://api.example.com/v1",
      "models": [
        "gpt-x",
        "gpt-y"
      ]
    },
    {
      "id": "conn-ffffffff",
      "label": "Limited",
      "kind": "anthropic",
      "baseUrl": "https://api.example.com/v1",
      "models": [
        "gpt-x",
        "gpt-y"
      ],
      "prices": {
        "gpt-x": {
          "inputPerMTok": 3.0,
          "outputPerMTok": 15.0
        },
        "gpt-y": {
          "inputPerMTok": 0.25,
          "outputPerMTok": 1.0
        }
      },
      "limits": {
        "requestsPerMinute": null,
        "tokensPerMinute": null,
        "tokensPerDay": 100000
      }
    }
  ],
  "combos": [
    {
      "name": "mix",
      "strategy": "cheapest",
      "steps": [
        {
          "connectionId": "ollama",
          "model": "llama3"
        },
        {
          "connectionId": "conn-ffffffff",
          "model": "gpt-x"
        }
      ]
    }
  ]
})");
  auto loaded = load_settings(path);
  ASSERT_TRUE(loaded) << loaded.error();
  // The round trip must give equal settings, so fields left out and nulls written above have to
  // read back as unset.
  EXPECT_EQ(*loaded, settings);
  // Only the settings file may remain, so anything the save made on the way has to be gone.
  EXPECT_EQ(test::TempDir::entries(path.parent_path()), std::vector<std::string>{"local-router.json"});
}

TEST(RouterSettingsFile, SaveFailuresKeepThePreviousFile) {
  test::TempDir dir;
  // A bare file name has no parent path, so the save is refused before it could write into the
  // current folder.
  EXPECT_EQ(save_settings("local-router.json", {}).error(), "router settings path has no folder");

  const auto blocker = dir.path() / "not-a-folder";
  write(blocker, "x");
  // The parent path runs through a regular file, so the folders cannot be made, whoever runs the
  // test.
  auto made = save_settings(blocker / "sub" / "local-router.json", {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().rfind("cannot create settings folder: ", 0), 0u) << made.error();

  const auto path = dir.path() / "local-router.json";
  // Puts the default text in place as the earlier file. With mode 0500 the folder then refuses new
  // entries, though an existing file in it could still be overwritten; the failure expected below
  // thus depends on the save creating a new file first.
  ASSERT_TRUE(save_settings(path, {}));
  ::chmod(dir.path().c_str(), 0500);  // no new files in the folder
  RouterSettings changed;
  changed.enabled = true;
  auto saved = save_settings(path, changed);
  ::chmod(dir.path().c_str(), 0700);
  // The folder's mode is restored before this point, because a failing ASSERT returns at once and
  // would leave a folder that cannot be emptied.
  if (::geteuid() != 0) {  // root writes anyway
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("cannot save router settings: ", 0), 0u) << saved.error();
    // The default text has enabled as false while the failed save had it true, so a partial or
    // complete write would show.
    EXPECT_EQ(read(path), kDefaultText);
  }
}

}  // namespace
}  // namespace tessik::local_router
