#include "support/web_url.h"

#include <gtest/gtest.h>

namespace tessik::support {
namespace {

TEST(WebUrl, ReadsWhatPeopleTypeAsBrowsersDo) {
  struct Case {
    const char* input;
    const char* normalised;
  };
  const Case cases[] = {
      {"https://example.com", "https://example.com/"},
      {"HTTPS://Example.COM/Path?Q=A#F", "https://example.com/Path?Q=A#F"},
      {"  https://example.com/a\n \t", "https://example.com/a"},
      {"ht\ttp://exa\nmple.com/p\r", "http://example.com/p"},
      {"https:example.com", "https://example.com/"},
      {"https:///example.com//x", "https://example.com//x"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"http://example.com/a b?q=1 2#frag ment", "http://example.com/a%20b?q=1%202#frag%20ment"},
      {"http://example.com/\"quoted\"<tag>", "http://example.com/%22quoted%22%3Ctag%3E"},
      {"http://example.com/?q='x'", "http://example.com/?q=%27x%27"},
      {"http://example.com/it's", "http://example.com/it's"},
      {"http://example.com/a|b^c[d]", "http://example.com/a%7Cb%5Ec%5Bd%5D"},
      {"http://example.com/100%", "http://example.com/100%25"},
      {"http://example.com/%7e%41", "http://example.com/%7e%41"},
      {"https://m\xC3\xBCnchen.de/stra\xC3\x9F"
       "e",
       "https://xn--mnchen-3ya.de/stra%C3%9Fe"},
      {"https://B\xC3\x9C"
       "CHER.example",
       "https://xn--bcher-kva.example/"},
      {"http://ex%61mple.com/", "http://example.com/"},
      {"http://a/b/c/../d/./e/..", "http://a/b/d/"},
      {"http://a/%2e%2E/x/.%2e", "http://a/"},
      {"http://a/..", "http://a/"},
      {"http://a:80/", "http://a/"},
      {"https://a:443", "https://a/"},
      {"http://a:0080", "http://a/"},
      {"http://a:8080/", "http://a:8080/"},
      {"http://a:/", "http://a/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1./", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
      {"http://@host/", "http://host/"},
      {"http://a@b@host/", "http://a%40b@host/"},
      {"http://host?", "http://host/?"},
      {"http://host#", "http://host/#"},
      {"http://host/#a#b", "http://host/#a%23b"},
      {"MAILTO:Someone@Example.com", "mailto:Someone@Example.com"},
      {"file:///etc/passwd", "file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    auto url = parse_web_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->buffer(), c.normalised) << c.input;
  }
}

TEST(WebUrl, RefusesWhatBrowsersRefuse) {
  const char* cases[] = {
      "",
      "   ",
      "example.com",
      "www.example.com/path",
      "not a url",
      "1http://a/",
      "://a",
      "http://",
      "https:///",
      "http://user@/",
      "https://exa mple.com/",
      "http://exa<mple.com/",
      "http://a%25b/",
      "http://1.2.3.256/",
      "http://1.2.3.4.5/",
      "http://09.1/",
      "http://host:99999/",
      "http://host:12a/",
      "http://[::1/",
      "http://[::g]/",
      "http://xn--a.com/",
      "http://a\xFF.com/",
  };
  for (const char* c : cases) EXPECT_FALSE(parse_web_url(c).ok()) << c;
}

}  // namespace
}  // namespace tessik::support
