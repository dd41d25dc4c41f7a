/*
 * Checks how the per-user config, data and cache folders are found from a fake environment: an
 * absolute XDG variable is taken as it is, otherwise the folder is built under HOME, and with
 * neither usable the result is an error.
 */
#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_support/fake_environment.h"

namespace tessik::platform {
namespace {

TEST(UserFolders, VariablesWinOverHome) {
  auto env = test::fake_environment({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}});
  EXPECT_EQ(*config_home(env), "/cfg");
  EXPECT_EQ(*data_home(env), "/data");
  EXPECT_EQ(*cache_home(env), "/home/u/.cache");
}

TEST(UserFolders, RelativeOrEmptyVariablesAreIgnored) {
  auto env = test::fake_environment({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", ""}});
  EXPECT_EQ(*config_home(env), "/home/u/.config");
  EXPECT_EQ(*data_home(env), "/home/u/.local/share");
}

TEST(UserFolders, NoHomeNoFolders) {
  for (auto env : {test::fake_environment({}), test::fake_environment({{"HOME", "relative"}})})
    EXPECT_EQ(config_home(env).error(), "cannot find the per-user folders: HOME is not set to an absolute path");
  // HOME is only the fallback, so its absence is no error once the variable gives an absolute
  // path.
  EXPECT_EQ(*config_home(test::fake_environment({{"XDG_CONFIG_HOME", "/cfg"}})), "/cfg");
}

}  // namespace
}  // namespace tessik::platform
