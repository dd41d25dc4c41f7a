/*
 * Pins down how API addresses are parsed and how ids are put into URL paths. Table-driven cases
 * feed `parse_api_address` and compare either its two resulting bases or its exact error text,
 * then feed `path_segment` with ids that hold reserved characters. `base` keeps the spelling the
 * user gave, while `request_base` has the host in normal form, so the two must be checked
 * separately.
 */
#include "client/api_address.h"

#include <gtest/gtest.h>

namespace tessik::client {
namespace {

constexpr std::string_view kHttpsOnly = "API URL must use https (http is allowed only for localhost)";

TEST(ApiAddress, AcceptedAddresses) {
  struct Case {
    std::string_view given;
    std::string_view base;
    std::string_view request_base;
  };
  const Case cases[] = {
      {"https://cloud.example.com", "https://cloud.example.com/api/v1", "https://cloud.example.com/api/v1"},
      {"https://cloud.example.com///", "https://cloud.example.com/api/v1", "https://cloud.example.com/api/v1"},
      {"https://cloud.example.com/tenant/", "https://cloud.example.com/tenant/api/v1",
       "https://cloud.example.com/tenant/api/v1"},
      {"http://localhost:8080", "http://localhost:8080/api/v1", "http://localhost:8080/api/v1"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/api/v1", "http://127.0.0.1:9/api/v1"},
      {"http://[::1]:3000", "http://[::1]:3000/api/v1", "http://[::1]:3000/api/v1"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[0:0:0:0:0:0:0:1]/api/v1", "http://[::1]/api/v1"},
      {"HTTP://LOCALHOST:8080/", "HTTP://LOCALHOST:8080/api/v1", "http://localhost:8080/api/v1"},
      {"HTTPS://Cloud.Example.COM", "HTTPS://Cloud.Example.COM/api/v1", "https://cloud.example.com/api/v1"},
      {"http://127.1", "http://127.1/api/v1", "http://127.0.0.1/api/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto address = parse_api_address(c.given);
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(address->base, c.base);
    EXPECT_EQ(address->request_base, c.request_base);
  }
}

TEST(ApiAddress, RefusedAddresses) {
  struct Case {
    std::string_view given;
    std::string_view error;
  };
  const Case cases[] = {
      {"http://127.0.0.2", kHttpsOnly},
      {"http://example.com", kHttpsOnly},
      {"http://localhost.example.com", kHttpsOnly},
      {"http://[::2]", kHttpsOnly},
      {"ftp://cloud.example.com", kHttpsOnly},
      {"ws://localhost", kHttpsOnly},
      {"localhost:8080", kHttpsOnly},  // read as the scheme "localhost"
      {"not a url", "invalid API URL"},
      {"", "invalid API URL"},
      {"https://", "invalid API URL"},
      {"//cloud.example.com", "invalid API URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto address = parse_api_address(c.given);
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error(), c.error);
  }
}

TEST(ApiAddress, IdsBecomeOnePathSegment) {
  struct Case {
    std::string_view id;
    std::string_view segment;
  };
  // Dots are escaped when they make up the whole id as "." or "..", which URL paths treat as
  // navigation. In "../result" the escaped slash already keeps the id in one segment, so its dots
  // stay.
  const Case cases[] = {
      {"call-01_a.b~c", "call-01_a.b~c"},
      {"a/b", "a%2Fb"},
      {"../result", "..%2Fresult"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {"a?b#c", "a%3Fb%23c"},
      {"100%", "100%25"},
      {"sp ace", "sp%20ace"},
      {"\u00e9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(path_segment(c.id), c.segment);
  }
}

}  // namespace
}  // namespace tessik::client
