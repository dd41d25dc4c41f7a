/*
 * Runs the application tools against a fake workspace that holds the running applications, their
 * windows, the front pid and the answers to requests. Names are looked up in a list with the
 * frontmost application first, so the workspace's front also decides which of two equal names is
 * acted on. Each test changes the workspace between calls and checks the texts that come back; the
 * last one also checks which requests were sent.
 */
#include "tools/apps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support/fake_clipboard.h"
#include "test_support/fake_screen.h"
#include "test_support/run_async.h"

namespace tessik::tools::apps {
namespace {

using nlohmann::json;

class AppsTest : public ::testing::Test {
 protected:
  Result<std::string> run(support::awaitable<Result<std::string>> call) {
    return test::run_async(async, std::move(call));
  }
  support::Runtime async{2};
  support::BlockingPool pool{2};
  std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
  Services services{.pool = pool, .clipboard = std::make_shared<test::FakeClipboard>(), .workspace = workspace};
};

TEST_F(AppsTest, ListedFrontmostFirstThenByName) {
  // zed has the front pid, so it comes first whatever its name. The others follow by name and not
  // by pid, with the empty name ahead of the rest. A missing bundle id is written as null.
  workspace->apps = {{"zed", std::nullopt, 1}, {"Editor", "org.example.Editor", 2}, {"editor", "xterm", 3},
                     {"Ed", std::nullopt, 4},  {"\u00c9cran", std::nullopt, 5},     {"", std::nullopt, 6},
                     {"Browser", "firefox", 7}};
  workspace->front = 1;
  EXPECT_EQ(*run(list_running_apps(json::object(), services)),
            R"([{"name":"zed","bundleId":null,"pid":1,"frontmost":true},)"
            R"({"name":"","bundleId":null,"pid":6,"frontmost":false},)"
            R"({"name":"Browser","bundleId":"firefox","pid":7,"frontmost":false},)"
            R"({"name":"Ed","bundleId":null,"pid":4,"frontmost":false},)"
            R"({"name":"Editor","bundleId":"org.example.Editor","pid":2,"frontmost":false},)"
            R"({"name":"editor","bundleId":"xterm","pid":3,"frontmost":false},)"
            "{\"name\":\"\u00c9cran\",\"bundleId\":null,\"pid\":5,\"frontmost\":false}]");
  EXPECT_EQ(run(list_running_apps({{"all", true}}, services)).error(),
            "invalid arguments: unknown field `all`, there are no fields");

  const auto apps = running_apps(*workspace);
  // find_app compares the whole name or the whole bundle id without regard to letter case: EDITOR
  // finds both editors, and edit finds nothing. It doesn't trim, so callers have to strip spaces
  // first.
  const auto both = find_app(apps, "EDITOR");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].pid, 2);
  EXPECT_EQ(find_app(apps, "ORG.EXAMPLE.EDITOR").size(), 1u);
  EXPECT_TRUE(find_app(apps, "edit").empty());
  EXPECT_TRUE(find_app(apps, " editor").empty());
}

TEST_F(AppsTest, WindowsAreCappedAtTwoHundred) {
  workspace->apps = {{"A", std::nullopt, 1}, {"B", std::nullopt, 2}, {"C", std::nullopt, 3}};
  // 150 and 50 windows make exactly 200, which is still a complete list; the one window added for
  // pid 3 below makes 201 and sets truncated.
  workspace->windows[1] = std::vector<platform::AppWindow>(150, {1, "a", platform::Rect{0, 0, 10, 10}, false});
  workspace->windows[2] = std::vector<platform::AppWindow>(50, {2, "b", std::nullopt, true});
  auto within = json::parse(*run(list_windows(json::object(), services)));
  EXPECT_EQ(within["windows"].size(), 200u);
  EXPECT_EQ(within["truncated"], false);

  workspace->windows[3] = {{3, "c", std::nullopt, false}};
  // A blank app counts as no filter, so the windows of all three applications are read.
  auto over = json::parse(*run(list_windows({{"app", "   "}}, services)));
  EXPECT_EQ(over["windows"].size(), 200u);
  EXPECT_EQ(over["truncated"], true);

  // Targets past the cap are still read: their errors end the call.
  workspace->window_errors[3] = "cannot list windows: the display went away";
  EXPECT_EQ(run(list_windows(json::object(), services)).error(), "cannot list windows: the display went away");

  workspace->window_errors.clear();
  // JSON has no NaN, so the height comes out as null while the other numbers keep their values.
  workspace->windows[2] = {{2, "b", platform::Rect{-1.5, 0, 800, NAN}, false}};
  EXPECT_EQ(*run(list_windows({{"app", " b "}}, services)),
            R"({"truncated":false,"windows":[{"app":"B","frame":{"height":null,"width":800.0,"x":-1.5,"y":0.0},)"
            R"("minimized":false,"pid":2,"title":"b"}]})");
  EXPECT_EQ(run(list_windows({{"app", "Nope"}}, services)).error(), "\"Nope\" is not running");
  EXPECT_EQ(run(list_windows({{"app", std::string(101, 'a')}}, services)).error(),
            "invalid arguments: app is longer than 100 characters");
}

TEST_F(AppsTest, FocusAndQuitActOnTheFirstMatch) {
  const auto self = static_cast<std::int32_t>(::getpid());
  // Both editors match by name. Pid 20 is listed first, but pid 10 is in front and so becomes the
  // first match.
  workspace->apps = {{"Editor", "org.example.Editor", 20},
                     {"editor", std::nullopt, 10},
                     {"Tessik", std::nullopt, self},
                     {"Other", std::nullopt, 30}};
  workspace->front = 10;
  // True means the request was accepted and false that it was refused. Pid 20 has no entry, which
  // is reported as an application that already quit.
  workspace->quit_answers = {{10, true}, {30, false}};

  EXPECT_EQ(*run(focus_app({{"name", " EDITOR "}}, services)), "Brought editor to the front");
  EXPECT_EQ(run(focus_app({{"name", "Mail"}}, services)).error(), "\"Mail\" is not running; use open_app to start it");
  workspace->activate_error = "it has no window";
  EXPECT_EQ(run(focus_app({{"name", "Other"}}, services)).error(), "cannot bring Other to the front: it has no window");

  EXPECT_EQ(*run(quit_app({{"name", "editor"}}, services)),
            "Asked editor to quit; it may still prompt about unsaved work");
  EXPECT_EQ(run(quit_app({{"name", "Other"}}, services)).error(), "Other did not accept the quit request");
  EXPECT_EQ(run(quit_app({{"name", "org.example.editor"}}, services)).error(), "Editor already quit");
  EXPECT_EQ(run(quit_app({{"name", "Mail"}}, services)).error(), "\"Mail\" is not running");
  EXPECT_EQ(run(quit_app({{"name", "  "}}, services)).error(), "invalid arguments: name must not be empty");

  // This process is never asked, even when another application of the
  // same name comes first.
  workspace->apps.push_back({"Tessik", std::nullopt, 5});
  workspace->front = 5;
  // Both Tessik entries match and pid 5 comes first, but one of the matches is this process, so
  // the call is refused and neither is asked.
  EXPECT_EQ(run(quit_app({{"name", "tessik"}}, services)).error(), "refusing to quit Tessik itself");
  // The unknown name, the blank name and the refusal leave no entry: those calls end before the
  // workspace is asked to act.
  EXPECT_EQ(workspace->actions,
            (std::vector<std::string>{"activate:10", "activate:30", "quit:10", "quit:30", "quit:20"}));
}

}  // namespace
}  // namespace tessik::tools::apps
