/*
 * Checks which addresses are accepted for cloud connections and for Ollama, in which form they are
 * stored, and to which addresses a key may be sent. Both validators share a set of refusals and
 * then add their own rules on scheme and path. The loopback and key checks give a plain yes or no
 * and are tried with spellings that look local or foreign but are not.
 */
#include "local_router/url_rules.h"

#include <gtest/gtest.h>

namespace tessik::local_router {
namespace {

// One table row for either outcome; ok says which of the two meanings result has.
struct Case {
  std::string input;
  std::string result;  // the stored URL, or the error text
  bool ok;
};

// Takes the validator as a function pointer, so one table can be run against both.
void run(const std::vector<Case>& cases, Result<std::string> (*validate)(std::string_view)) {
  for (const auto& c : cases) {
    auto r = validate(c.input);
    // Stops at the first row with the wrong outcome, since comparing a URL with an error text
    // would tell nothing. ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(r.ok(), c.ok) << c.input << " -> " << (r ? *r : r.error());
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.input;
  }
}

TEST(RouterUrls, SharedRefusals) {
  const std::vector<Case> cases = {
      {"", "URL must be 1-200 characters", false},
      {"   ", "URL must be 1-200 characters", false},
      {"https://example.com/" + std::string(181, 'a'), "URL must be 1-200 characters", false},
      {"not a url", "URL is not valid", false},
      {"https://exa mple.com", "URL is not valid", false},
      {"https://user@example.com", "URL must not contain a user name or password; enter the key separately", false},
      {"https://:pw@example.com", "URL must not contain a user name or password; enter the key separately", false},
      {"https://example.com/v1?", "URL must not contain a query or fragment", false},
      {"https://example.com/v1#", "URL must not contain a query or fragment", false},
      {"https://example.com/v1?a=1", "URL must not contain a query or fragment", false},
      {"mailto:someone@example.com", "URL needs a host", false},
      {"file:///etc/passwd", "URL needs a host", false},
  };
  run(cases, &validate_cloud_url);
  run(cases, &validate_ollama_url);
  // 200 characters after trimming pass the length check.
  EXPECT_TRUE(validate_cloud_url("  https://example.com/" + std::string(180, 'a') + "  "));
}

TEST(RouterUrls, CloudBaseUrls) {
  // The stored form has scheme and host in lower case, ".." resolved, trailing slashes cut and the
  // default port 443 dropped, while 8443 stays. Plain http is refused here even for loopback.
  run({
          {"https://api.example.com/v1", "https://api.example.com/v1", true},
          {" HTTPS://API.Example.com:443/v1// ", "https://api.example.com/v1", true},
          {"https://api.example.com", "https://api.example.com", true},
          {"https://api.example.com:8443/", "https://api.example.com:8443", true},
          {"https://api.example.com/a/../v1/", "https://api.example.com/v1", true},
          {"http://127.0.0.1:8080/v1", "cloud base URLs must start with https://", false},
          {"http://api.example.com", "cloud base URLs must start with https://", false},
          {"ftp://api.example.com", "cloud base URLs must start with https://", false},
      },
      &validate_cloud_url);
}

TEST(RouterUrls, OllamaAddresses) {
  // Plain http is accepted for loopback hosts, in their stored form: 127.1 becomes 127.0.0.1.
  // "localhost." with its dot and the IPv4-mapped IPv6 address do not count as loopback. A lone
  // slash is not a path and is cut.
  run({
          {"http://127.0.0.1:11434/", "http://127.0.0.1:11434", true},
          {"http://localhost:11434", "http://localhost:11434", true},
          {"http://LOCALHOST:11434", "http://localhost:11434", true},
          {"http://[::1]:11434", "http://[::1]:11434", true},
          {"http://127.1:11434", "http://127.0.0.1:11434", true},
          {"https://ollama.example.com:443/", "https://ollama.example.com", true},
          {"http://127.0.0.1:11434/api", "Ollama URL must not have a path", false},
          {"https://ollama.example.com/x/", "Ollama URL must not have a path", false},
          {"http://192.168.1.5:11434", "Ollama on another machine needs an https:// URL", false},
          {"http://localhost.:11434", "Ollama on another machine needs an https:// URL", false},
          {"http://[::ffff:127.0.0.1]:11434", "Ollama on another machine needs an https:// URL", false},
          {"ftp://localhost", "Ollama URL must start with http:// or https://", false},
      },
      &validate_ollama_url);
}

TEST(RouterUrls, Loopback) {
  for (const char* host : {"127.0.0.1", "127.255.0.9", "[::1]", "::1", "localhost", "LocalHost"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  // "127.example.com" starts like a loopback address but is a name that can point anywhere.
  for (const char* host : {"128.0.0.1", "localhost.", "[::ffff:7f00:1]", "example.com", "127.example.com", ""})
    EXPECT_FALSE(is_loopback_host(host)) << host;

  EXPECT_TRUE(is_loopback_url(" http://127.0.0.1:11434 "));
  EXPECT_TRUE(is_loopback_url("http://localhost:11434/api?x"));  // only the host matters here
  EXPECT_TRUE(is_loopback_url("http://0x7f000001/"));
  EXPECT_FALSE(is_loopback_url("http://192.168.0.2:11434"));
  EXPECT_FALSE(is_loopback_url("not a url"));
  EXPECT_FALSE(is_loopback_url("mailto:x@localhost"));
}

TEST(RouterUrls, KeyTransport) {
  for (const char* url : {"https://api.example.com", "http://localhost:8080", "http://127.0.0.1/v1",
                          "http://[::1]:9000", "http://127.0.0.01:8080"})
    EXPECT_TRUE(check_key_transport(url)) << url;
  for (const char* url : {"http://api.example.com", "http://127.0.0.2", "http://localhost.:8080", "ws://localhost",
                          "http://10.0.0.1", "garbage"})
    EXPECT_FALSE(check_key_transport(url)) << url;
}

}  // namespace
}  // namespace tessik::local_router
