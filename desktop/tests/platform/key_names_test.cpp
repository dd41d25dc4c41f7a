/*
 * Checks that x_keysym_name turns key codes into X key symbol names and gives nullopt for an
 * unknown code.
 */
#include "desktop/platform/key_names.h"

#include <gtest/gtest.h>

namespace tessik::desktop::platform {
namespace {

TEST(KeyNames, XKeySymbolOfEachCode) {
  EXPECT_EQ(x_keysym_name("KeyA"), "a");
  EXPECT_EQ(x_keysym_name("PageUp"), "Prior");
  EXPECT_EQ(x_keysym_name("Space"), "space");
  EXPECT_EQ(x_keysym_name("Nothing"), std::nullopt);
}

}  // namespace
}  // namespace tessik::desktop::platform
