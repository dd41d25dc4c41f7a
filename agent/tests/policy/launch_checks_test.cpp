/*
 * Pins down which URLs, application names and shortcut names the launch checks accept, and the
 * exact text of each refusal. Each test runs a table of inputs through one check: an accepted
 * input is compared in its trimmed or normalized form, a refused one by its error. The verdict is
 * asserted before the value or the error is read, so a wrong verdict ends that test at once.
 */
#include "policy/launch_checks.h"

#include <gtest/gtest.h>

namespace tessik::policy {
namespace {

using namespace std::string_literals;

TEST(LaunchChecks, Urls) {
  struct Case {
    std::string text;
    std::string expected;  // the URL as it will be opened, or the refusal
    bool ok;
  };
  const std::string only_web = "only http and https URLs can be opened";
  const Case cases[] = {
      {"https://example.com/docs", "https://example.com/docs", true},
      {"HTTPS://Example.com", "https://example.com/", true},
      {"Http://example.com:8080/a b", "http://example.com:8080/a%20b", true},
      {" https://example.com ", "https://example.com/", true},
      {"ftp://example.com/file", only_web, false},
      {"file:///etc/passwd", only_web, false},
      {"mailto:someone@example.com", only_web, false},
      {"javascript:alert(1)", only_web, false},
      {"data:text/html,hi", only_web, false},
      {"not a url", "invalid URL", false},
      {"example.com", "invalid URL", false},
      {"", "invalid URL", false},
      {"http://", "invalid URL", false},
      {"https://exa mple.com", "invalid URL", false},
  };
  for (const auto& c : cases) {
    auto r = validate_url(c.text);
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? std::string(r->buffer()) : r.error(), c.expected) << c.text;
  }
}

TEST(LaunchChecks, ApplicationNames) {
  struct Case {
    std::string text;
    const char* name;  // nullptr: refused
  };
  // 100 letters pass and 101 do not. Outer spaces are cut before the first character is judged, so
  // "  -a" is refused like "-Safari". The s suffix keeps the zero byte in the text, which would
  // otherwise end at "a".
  const Case cases[] = {
      {"Safari", "Safari"},
      {"  Visual Studio Code 2 ", "Visual Studio Code 2"},
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},  // letters outside ASCII
      {"org.gnome.Nautilus_2-x", "org.gnome.Nautilus_2-x"},
      {std::string(100, 'a'),
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {std::string(101, 'a'), nullptr},
      {"-Safari", nullptr},
      {"  -a", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"Safari/Helper", nullptr},
      {"Safari:1", nullptr},
      {"a;b", nullptr},
      {"a\tb", nullptr},
      {"a\0b"s, nullptr},
      {"\xF0\x9F\x98\x80", nullptr},  // an emoji is not a letter
  };
  for (const auto& c : cases) {
    auto r = validate_app_name(c.text);
    if (c.name) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.name);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), "invalid application name");
    }
  }
}

TEST(LaunchChecks, ShortcutNames) {
  struct Case {
    std::string text;
    const char* name;  // nullptr: refused
  };
  // Each emoji takes four bytes, so this is 200 characters in 800 bytes and still accepted; one
  // more "x" is refused. The table keeps a pointer into this string, so it must outlive the cases.
  const std::string two_hundred_emoji = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xF0\x9F\x98\x80";
    return s;
  }();
  // Quotes, colons and slashes pass here, though an application name may not hold a colon or a
  // slash. Control characters are refused, also U+0085, which UTF-8 writes as the two bytes C2 85.
  const Case cases[] = {
      {"  Tessik Do Not Disturb On  ", "Tessik Do Not Disturb On"},
      {"Send: \"weekly\" / report?", "Send: \"weekly\" / report?"},
      {two_hundred_emoji, two_hundred_emoji.c_str()},
      {two_hundred_emoji + "x", nullptr},
      {"line\nbreak", nullptr},
      {"del\x7F", nullptr},
      {"c1 \xC2\x85 control", nullptr},
      {"-flag", nullptr},
      {"", nullptr},
      {" \n ", nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_shortcut_name(c.text);
    if (c.name) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.name);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), "invalid shortcut name");
    }
  }
}

}  // namespace
}  // namespace tessik::policy
