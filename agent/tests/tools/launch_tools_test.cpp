// The tools that start system programs: what they start, by absolute path,
// and what they answer.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/desktop_entries.h"
#include "test_support/fake_launcher.h"
#include "test_support/run_async.h"
#include "test_support/temp_dir.h"
#include "tools/launch.h"

namespace tessik::tools::launch {
namespace {

using nlohmann::json;

// Gives each test its own directory of desktop entries and a fake launcher that records its calls,
// so a test can read back the program and arguments.
class LaunchToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(apps / "sub");
    std::ofstream(apps / "org.gnome.TextEditor.desktop") << "[Desktop Entry]\nType=Application\nName=Text Editor\n";
    std::ofstream(apps / "sub" / "tool.desktop") << "[Desktop Entry]\nType=Application\nName=Sub Tool\n";
    // Hidden=true marks an entry as deleted in the desktop entry format, so Gone must not be found
    // although its file exists.
    std::ofstream(apps / "gone.desktop") << "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n";
  }
  Result<std::string> run(support::awaitable<Result<std::string>> call) {
    return test::run_async(async, std::move(call));
  }

  support::Runtime async{1};
  test::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::filesystem::path apps = dir.path() / "applications";
  test::FakeLauncher launcher;
};

TEST_F(LaunchToolsTest, ProgramsAndAnswers) {
  EXPECT_EQ(*run(open_url(launcher, {{"url", "https://example.com/a b"}})), "Opened https://example.com/a%20b");
  EXPECT_EQ(run(open_url(launcher, {{"url", "file:///etc/passwd"}})).error(), "only http and https URLs can be opened");
  // The name is trimmed and matched to "Text Editor" without regard to case. The answer repeats
  // the trimmed request, not the name in the entry.
  EXPECT_EQ(*run(open_app(launcher, {{"name", " text editor "}}, {apps})), "Opened text editor");
  // The argument is the entry's id, not its Name: for sub/tool.desktop the directory separator
  // becomes a dash, which gives sub-tool.
  EXPECT_EQ(*run(open_app(launcher, json::array({"sub-tool"}), {apps})), "Opened sub-tool");
  EXPECT_EQ(run(open_app(launcher, {{"name", "Gone"}}, {apps})).error(), "no application named \"Gone\" is installed");
  // A name with a leading dash gets its own error, not the one for an application that is not
  // installed.
  EXPECT_EQ(run(open_app(launcher, {{"name", "-rf"}}, {apps})).error(), "invalid application name");
  EXPECT_EQ(*run(run_shortcut(launcher, {{"name", "Tessik Do Not Disturb On"}})),
            "Ran shortcut Tessik Do Not Disturb On");

  const auto calls = launcher.calls();
  // Seven calls were made above and three were refused: the file URL, the hidden entry and the
  // name with a dash. A refused call starts nothing, so four remain. The check must stop the test
  // on a mismatch, since the lines below index into the list.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].program, "/usr/bin/xdg-open");
  EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"https://example.com/a%20b"}));
  EXPECT_EQ(calls[1].program, "/usr/bin/gio");
  EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"launch", (apps / "org.gnome.TextEditor.desktop").string()}));
  EXPECT_EQ(calls[2].arguments, (std::vector<std::string>{"launch", (apps / "sub" / "tool.desktop").string()}));
  EXPECT_EQ(calls[3].program, "/usr/bin/shortcuts");
  EXPECT_EQ(calls[3].arguments, (std::vector<std::string>{"run", "Tessik Do Not Disturb On"}));

  // From here the launcher fails, and its error must reach the caller unchanged.
  launcher.answer(fail("could not start /usr/bin/shortcuts: No such file or directory (os error 2)"));
  EXPECT_EQ(run(run_shortcut(launcher, {{"name", "x"}})).error(),
            "could not start /usr/bin/shortcuts: No such file or directory (os error 2)");
}

TEST(DesktopEntriesTest, EntriesAndTheirWindows) {
  // An entry needs the [Desktop Entry] group, Type=Application and a Name, and must not be hidden.
  // The second text shows what is tolerated: a comment first, CRLF line ends, spaces around the
  // equals sign and keys in another order.
  const struct {
    std::string text;
    bool entry;
  } files[] = {
      {"[Desktop Entry]\nType=Application\nName=A\n", true},
      {"# comment\n[Desktop Entry]\r\nName = A\r\nType=Application\r\n[Desktop Action x]\nName=B\n", true},
      {"[Desktop Entry]\nType=Link\nName=A\n", false},
      {"[Desktop Entry]\nType=Application\n", false},
      {"[Other]\nType=Application\nName=A\n", false},
      {"[Desktop Entry]\nType=Application\nName=A\nHidden=true\n", false},
  };
  for (const auto& f : files) EXPECT_EQ(platform::parse_desktop_entry(f.text).has_value(), f.entry) << f.text;
  // Name=B stands in a later action group, so it must not replace the A of the main group.
  EXPECT_EQ(platform::parse_desktop_entry(files[1].text)->name, "A");

  std::vector<platform::DesktopEntry> entries = {
      {"org.gnome.TextEditor", "/a", "Text Editor", std::nullopt},
      {"firefox-esr", "/b", "Firefox ESR", "Firefox-esr"},
      {"xterm", "/c", "XTerm", std::nullopt},
  };
  const struct {
    std::optional<std::string> gtk_id, instance, wm_class;
    std::string id;  // empty: none
  } windows[] = {
      {"org.gnome.TextEditor", "gnome-text-editor", "Gnome-text-editor", "org.gnome.TextEditor"},
      {std::nullopt, "Navigator", "Firefox-esr", "firefox-esr"},
      {std::nullopt, "xterm", "XTerm", "xterm"},
      {"org.unknown.App", "app", "App", ""},
  };
  // The first window is found by its GTK id alone, as its other two names match no entry. The
  // second has no GTK id; its class Firefox-esr equals the last value of the firefox-esr entry.
  // The last matches nothing, and the null pointer is compared as an empty id.
  for (const auto& w : windows) {
    const auto* entry = platform::entry_for_window(entries, w.gtk_id, w.instance, w.wm_class);
    EXPECT_EQ(entry ? entry->id : "", w.id);
  }
  EXPECT_EQ(platform::entry_named(entries, "FIREFOX esr")->id, "firefox-esr");
  EXPECT_EQ(platform::entry_named(entries, "xterm.desktop")->id, "xterm");
  // Only a whole name or id counts: term is part of xterm and must not find it.
  EXPECT_EQ(platform::entry_named(entries, "term"), nullptr);
}

}  // namespace
}  // namespace tessik::tools::launch
