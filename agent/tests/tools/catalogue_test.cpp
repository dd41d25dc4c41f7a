/*
 * Pins the tool catalogue to its exact order, size and risks. One test counts distinct names and
 * risks, the next compares the catalogue entry by entry with a full table and asks tool_risk the
 * same question, so the list and the lookup must agree. The others check that a lookup takes the
 * name byte for byte and that a risk's JSON name reads back to the same risk.
 */
#include "tools/catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace tessik::tools {
namespace {

TEST(Catalogue, HoldsTwentyEightDistinctToolsByRisk) {
  std::set<std::string_view> names;
  // Indexed by the numeric value of Risk, so the enumerators must stay within 0 to 2; a fourth one
  // would count past the end of the array.
  int counts[3] = {};
  for (const auto& entry : catalogue()) {
    names.insert(entry.name);
    ++counts[static_cast<int>(entry.risk)];
  }
  // The set drops duplicates: a name listed twice among 28 entries would give 27 here, while the
  // three counts would still add up to 28.
  EXPECT_EQ(names.size(), 28u);
  // The risk of each tool is what counts; by tool the classes hold 10, 13 and 5.
  EXPECT_EQ(counts[static_cast<int>(Risk::Read)], 10);
  EXPECT_EQ(counts[static_cast<int>(Risk::Write)], 13);
  EXPECT_EQ(counts[static_cast<int>(Risk::Destructive)], 5);
  EXPECT_EQ(catalogue().front().name, "open_url");
  EXPECT_EQ(catalogue().back().name, "spotlight_search");
}

// The risk decides whether a call needs the person: every tool with its own,
// in the catalogue's order, so two tools' risks swapped fail here.
TEST(Catalogue, EveryToolHasItsRisk) {
  using enum Risk;
  const CatalogueEntry expected[] = {
      {"open_url", Write},
      {"open_app", Write},
      {"list_directory", Read},
      {"read_text_file", Read},
      {"write_text_file", Destructive},
      {"run_shortcut", Write},
      {"run_applescript", Destructive},
      {"run_jxa", Destructive},
      {"take_screenshot", Read},
      {"point_on_screen", Read},
      {"read_clipboard", Read},
      {"write_clipboard", Write},
      {"list_running_apps", Read},
      {"list_windows", Read},
      {"focus_app", Write},
      {"quit_app", Write},
      {"ui_describe", Read},
      {"ui_click", Write},
      {"ui_type", Write},
      {"press_keys", Write},
      {"system_setting", Write},
      {"calendar_list_events", Read},
      {"calendar_create_event", Write},
      {"reminders_create", Write},
      {"notes_create", Write},
      {"mail_send", Destructive},
      {"messages_send", Destructive},
      {"spotlight_search", Read},
  };
  // Stops the test on a size mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(catalogue().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(catalogue()[i].name, expected[i].name) << i;
    EXPECT_EQ(catalogue()[i].risk, expected[i].risk) << expected[i].name;
    EXPECT_EQ(tool_risk(expected[i].name), expected[i].risk) << expected[i].name;
  }
}

// No trimming and no case folding. The 16 byte view is the 15 characters of take_screenshot plus a
// NUL, which a comparison as C strings would wrongly accept.
TEST(Catalogue, LooksNamesUpExactly) {
  const struct {
    std::string_view name;
    std::optional<Risk> risk;
  } cases[] = {
      {"take_screenshot", Risk::Read},
      {"write_text_file", Risk::Destructive},
      {"ui_type", Risk::Write},
      {"mail_send", Risk::Destructive},
      {"spotlight_search", Risk::Read},
      {"Take_screenshot", std::nullopt},
      {"take_screenshot ", std::nullopt},
      {" take_screenshot", std::nullopt},
      {"", std::nullopt},
      {std::string_view("take_screenshot\0", 16), std::nullopt},
      {"shell", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_risk(c.name), c.risk) << c.name;
}

TEST(Catalogue, RiskNames) {
  const struct {
    Risk risk;
    std::string_view display, json;
  } cases[] = {
      {Risk::Read, "Read", "read"},
      {Risk::Write, "Write", "write"},
      {Risk::Destructive, "Destructive", "destructive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_name(c.risk), c.display);
    EXPECT_EQ(json_name(c.risk), c.json);
    // The quotes turn the bare name into a JSON document, so writing and reading are checked
    // against each other.
    auto read = support::json::read_text<Risk>("\"" + std::string(c.json) + "\"");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, c.risk);
  }
  // The display name is not a JSON name. With its quotes "Read" is six characters long, so column
  // 6 is the closing quote.
  EXPECT_EQ(support::json::read_text<Risk>("\"Read\"").error(),
            "unknown variant `Read`, expected one of `read`, `write`, `destructive` at line 1 column 6");
}

}  // namespace
}  // namespace tessik::tools
