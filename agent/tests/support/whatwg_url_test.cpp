#include "support/whatwg_url.h"

#include <gtest/gtest.h>

namespace tessik::support {
namespace {

TEST(WhatwgUrl, SerialisesLikeBrowsers) {
  struct Case {
    const char* input;
    const char* href;  // nullptr: the parser refuses it
  };
  const Case cases[] = {
      {"HTTPS://Example.COM:443/", "https://example.com/"},
      {"https://example.com", "https://example.com/"},
      {"  https://example.com/a\t\n ", "https://example.com/a"},
      {"http://127.1:11434", "http://127.0.0.1:11434/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:80/", "http://[::1]/"},
      {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://%41.com/", "http://a.com/"},
      {"http://m\xC3\xBCnchen.de/", "http://xn--mnchen-3ya.de/"},
      {"https://a/b/../c/./d/%2e%2E/e", "https://a/c/e"},
      {"https://a/b/..", "https://a/"},
      {"http:\\\\host\\path", "http://host/path"},
      {"https:host/x", "https://host/x"},
      {"http://host/a b\"`{}", "http://host/a%20b%22%60%7B%7D"},
      {"https://user:p@ss@host/", "https://user:p%40ss@host/"},
      {"https://host/?", "https://host/?"},
      {"https://host/#", "https://host/#"},
      {"https://host/?a b'#c d", "https://host/?a%20b%27#c%20d"},
      {"https://example.com/v1//", "https://example.com/v1//"},
      {"http://localhost./", "http://localhost./"},
      {"mailto:x@y", "mailto:x@y"},
      {"foo://Host/p", "foo://Host/p"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"file://localhost/C|/x", "file:///C:/x"},
      {"", nullptr},
      {"example.com", nullptr},
      {"//example.com/", nullptr},
      {"http://", nullptr},
      {"http://exa mple.com/", nullptr},
      {"http://a<b/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://0x100000000/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[1::2::3]/", nullptr},
      {"http://[::1.2.3]/", nullptr},
      {"https://host:65536/", nullptr},
      {"https://host:12a/", nullptr},
      {"https://@host/", "https://host/"},
      {"https://user@/", nullptr},
      {"1http://host/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_whatwg_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << c.input << " -> " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(WhatwgUrl, ExposesParts) {
  auto url = parse_whatwg_url("https://me:secret@[::1]:8443/v1/x?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "me");
  EXPECT_EQ(url->password, "secret");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->host_kind, HostKind::Ipv6);
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path_text(), "/v1/x");
  EXPECT_EQ(url->query, "q");
  EXPECT_EQ(url->fragment, "f");

  auto opaque = parse_whatwg_url("mailto:someone@example.com");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->host.has_value());
  EXPECT_TRUE(opaque->opaque_path);

  auto v4 = parse_whatwg_url("http://127.0.0.1:11434/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host_kind, HostKind::Ipv4);
  EXPECT_EQ(v4->path_text(), "/");
  EXPECT_FALSE(v4->query.has_value());
}

}  // namespace
}  // namespace tessik::support
