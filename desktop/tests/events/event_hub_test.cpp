/*
 * Checks how an emitted event becomes a script call in a page: on which thread, for which
 * listeners and with what text. Listeners are registered by window label, event name and a number,
 * and the tests read back the scripts the fake pages received.
 */
#include "desktop/events/event_hub.h"

#include <thread>

#include <gtest/gtest.h>

#include "test_app.h"

namespace tessik::desktop::events {
namespace {

using test::TestApp;

TEST(EventHub, DeliversOnlyOnTheMainThread) {
  TestApp t;
  t.events.listen("main", "activity", {}, 3);
  std::thread other([&] { t.events.emit("activity", {{"kind", "stopped"}}); });
  // Joined first, so the emit has surely returned and an empty list means that delivery is waiting
  // for the main thread.
  other.join();
  EXPECT_TRUE(t.pages.scripts.empty());
  t.main_thread.run_pending();
  ASSERT_EQ(t.pages.scripts.size(), 1u);
  EXPECT_EQ(t.pages.scripts[0].first, "main");
  EXPECT_EQ(t.pages.scripts[0].second,
            R"(window.__TESSIK_SHELL__.deliver(3,{"event":"activity","id":1,"payload":{"kind":"stopped"}});)");
}

TEST(EventHub, ListenersAreFoundByWindowEventAndTarget) {
  TestApp t;
  t.events.listen("main", "assistant:run", {}, 1);
  t.events.listen("assistant", "assistant:run", {}, 2);
  t.events.listen("assistant", "assistant:run", ListenTarget{"main"}, 3);  // bound to another label
  t.events.listen("assistant", "other", {}, 4);

  t.events.emit_to("assistant", "assistant:run", 1);
  auto got = t.delivered_to("assistant");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(t.delivered_to("main").empty());

  t.events.emit("assistant:run", 2);  // to every window, so the bound listener hears it too
  // Three in all: the one from emit_to above, then listeners 2 and 3 from this emit.
  EXPECT_EQ(t.delivered_to("assistant").size(), 3u);
  EXPECT_EQ(t.delivered_to("main").size(), 1u);
}

TEST(EventHub, AReloadedPageLosesItsListeners) {
  TestApp t;
  t.events.listen("main", "activity", {}, 1);
  // Both windows use listener number 1, so forgetting has to go by window and not by number.
  t.events.listen("hud", "activity", {}, 1);
  t.events.forget_window("main");
  t.events.emit("activity", nullptr);
  EXPECT_TRUE(t.delivered_to("main").empty());
  EXPECT_EQ(t.delivered_to("hud").size(), 1u);
}

TEST(EventHub, PayloadTextCannotBreakOutOfTheScript) {
  // The quote and the newline are escaped, which keeps the payload inside its string literal;
  // U+2028 and the closing tag pass unchanged.
  const auto script = delivery_script(1, "x", 2, "\");alert(1);//\n\u2028</script>");
  EXPECT_EQ(script,
            "window.__TESSIK_SHELL__.deliver(1,{\"event\":\"x\",\"id\":2,\"payload\":\"\\\");alert(1);//\\n\u2028</"
            "script>\"});");
}

}  // namespace
}  // namespace tessik::desktop::events
