#include "local_router/combo_rules.h"

#include <gtest/gtest.h>

namespace tessik::local_router {
namespace {

const std::string kNameError =
    "combo names use lowercase letters, digits and \"-\", start with a letter or digit and have at most 40 characters";

TEST(RouterCombos, Names) {
  for (const std::string& name : std::vector<std::string>{"7", "fast", "a-b-c", std::string(40, 'a'), "9lives-"})
    EXPECT_TRUE(is_valid_combo_name(name)) << name;
  for (const std::string& name : std::vector<std::string>{"", "Fast", "-fast", std::string(41, 'a'), "a b", "a_b", " fast"})
    EXPECT_FALSE(is_valid_combo_name(name)) << name;
}

TEST(RouterCombos, Validation) {
  CloudConnection work;
  work.id = "conn-00000001";
  const std::vector<CloudConnection> connections{work};
  const ComboStep ok_step{"ollama", "llama3"};

  struct Case {
    Combo combo;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{"Fast", RouterStrategy::Priority, {ok_step}}, kNameError},
      {{"fast", RouterStrategy::Priority, {}}, "a combo has 1-8 steps"},
      {{"fast", RouterStrategy::Priority, std::vector<ComboStep>(9, ok_step)}, "a combo has 1-8 steps"},
      {{"Fast", RouterStrategy::Priority, {}}, kNameError},  // the name is checked first
      {{"fast", RouterStrategy::Priority, {ok_step, {" conn-00000001", "m"}}},
       "step 2 uses a connection that does not exist; pick Ollama or one of your cloud connections"},
      {{"fast", RouterStrategy::Priority, {{"Ollama", "m"}}},
       "step 1 uses a connection that does not exist; pick Ollama or one of your cloud connections"},
      {{"fast", RouterStrategy::Priority, {ok_step, ok_step, {"conn-00000001", "bad model"}}},
       "step 3: model names may use letters, digits and . _ : / @ + - (1-100 characters)"},
      {{"fast", RouterStrategy::Headroom, std::vector<ComboStep>(8, ok_step)}, ""},
  };
  for (const auto& c : cases) {
    auto r = validate_combo(c.combo, connections);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << c.combo.name;
      EXPECT_EQ(r.error(), c.error);
    }
  }

  auto trimmed = validate_combo({"mix", RouterStrategy::Cheapest, {{"conn-00000001", "  gpt-x\t"}, ok_step}}, connections);
  ASSERT_TRUE(trimmed) << trimmed.error();
  EXPECT_EQ(*trimmed, (Combo{"mix", RouterStrategy::Cheapest, {{"conn-00000001", "gpt-x"}, ok_step}}));
  EXPECT_TRUE(validate_combo({"local", RouterStrategy::Priority, {ok_step}}, {}));  // Ollama needs no connection
}

TEST(RouterCombos, FindsTheComboUsingAConnection) {
  const std::vector<Combo> combos = {
      {"a", RouterStrategy::Priority, {{"ollama", "m"}}},
      {"b", RouterStrategy::Priority, {{"ollama", "m"}, {"conn-2", "m"}}},
      {"c", RouterStrategy::Priority, {{"conn-2", "m"}}},
  };
  ASSERT_NE(combo_using_connection(combos, "conn-2"), nullptr);
  EXPECT_EQ(combo_using_connection(combos, "conn-2")->name, "b");
  EXPECT_EQ(combo_using_connection(combos, "conn-3"), nullptr);
}

}  // namespace
}  // namespace tessik::local_router
