#include "platform/user_folders.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace tessik::platform {
namespace {

EnvironmentLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    auto found = values.find(name);
    return found == values.end() ? nullptr : found->second.c_str();
  };
}

TEST(UserFolders, VariablesWinOverHome) {
  auto env = environment({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}});
  EXPECT_EQ(*config_home(env), "/cfg");
  EXPECT_EQ(*data_home(env), "/data");
  EXPECT_EQ(*cache_home(env), "/home/u/.cache");
}

TEST(UserFolders, RelativeOrEmptyVariablesAreIgnored) {
  auto env = environment({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", ""}});
  EXPECT_EQ(*config_home(env), "/home/u/.config");
  EXPECT_EQ(*data_home(env), "/home/u/.local/share");
}

TEST(UserFolders, NoHomeNoFolders) {
  for (auto env : {environment({}), environment({{"HOME", "relative"}})})
    EXPECT_EQ(config_home(env).error(), "cannot find the per-user folders: HOME is not set to an absolute path");
  EXPECT_EQ(*config_home(environment({{"XDG_CONFIG_HOME", "/cfg"}})), "/cfg");
}

}  // namespace
}  // namespace tessik::platform
