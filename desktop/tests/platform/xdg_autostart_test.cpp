/*
 * Checks that start at login is switched by writing and deleting one desktop entry, and that the
 * program's path is quoted for its Exec line or refused. The first test takes a single object
 * through off, on and off again, so its steps depend on their order.
 */
#include "desktop/platform/xdg_autostart.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace tessik::desktop::platform {
namespace {

TEST(XdgAutostart, WritesAndRemovesTheEntry) {
  tessik::test::TempDir dir;
  // The test creates neither directory, so enable() has to make the missing parents itself.
  const auto entry = dir.path() / "config" / "autostart" / "com.tessik.desktop.desktop";
  XdgAutostart autostart(entry, "/opt/tessik/bin/tessik", "Tessik");
  EXPECT_EQ(*autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(*autostart.is_enabled(), true);
  std::stringstream text;
  text << std::ifstream(entry).rdbuf();
  EXPECT_EQ(text.str(),
            "[Desktop Entry]\nType=Application\nName=Tessik\nExec=/opt/tessik/bin/tessik\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(autostart.enable());  // again: still one entry
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(*autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.disable());  // nothing to remove
}

TEST(XdgAutostart, QuotesPathsThatNeedIt) {
  EXPECT_EQ(exec_argument("/usr/bin/tessik"), "/usr/bin/tessik");
  EXPECT_EQ(exec_argument("/home/a b/tessik"), "\"/home/a b/tessik\"");
  // Reserved characters are escaped for the command line, and every
  // backslash once more for the key's value.
  EXPECT_EQ(exec_argument("/x/\"$`\\%"), "\"/x/\\\\\"\\\\$\\\\`\\\\\\\\%%\"");
  EXPECT_EQ(exec_argument("/opt/Grüße/tessik"), "/opt/Grüße/tessik");
}

TEST(XdgAutostart, RefusesAPathThatWouldBreakTheEntry) {
  tessik::test::TempDir dir;
  // Written as it is, the line break would end the Exec line and start a second one with another
  // program.
  XdgAutostart autostart(dir.path() / "a.desktop", "/tmp/evil\nExec=/bin/sh", "Tessik");
  EXPECT_EQ(autostart.enable().error(), "cannot turn on start at login: the program's path holds a control character");
  // The refusal comes without an entry being left behind.
  EXPECT_EQ(*autostart.is_enabled(), false);
}

}  // namespace
}  // namespace tessik::desktop::platform
