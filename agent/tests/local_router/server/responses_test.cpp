/*
 * Calls the reply builders and the request checks directly and compares what they return, so no
 * server or network takes part. The reply tests cover error types, both body styles, header
 * handling and the reply for a router that has run out of backends. The check tests feed
 * hand-built header lists, made by one small helper, to the functions that judge or extract single
 * header values. The tests share no state and can run in any order.
 */
#include "local_router/server/responses.h"

#include <gtest/gtest.h>

#include "local_router/server/request_checks.h"

namespace tessik::local_router::server {
namespace {

TEST(Responses, ErrorTypesByStatus) {
  // The status class does not settle the type: 402, 409 and 429 give api_error just as 502 does,
  // while 405, 408 and 413 share the type of 400.
  const std::vector<std::pair<std::uint16_t, std::string_view>> cases = {
      {400, "invalid_request_error"}, {401, "authentication_error"}, {402, "api_error"},
      {403, "permission_error"},      {404, "not_found_error"},      {405, "invalid_request_error"},
      {408, "invalid_request_error"}, {409, "api_error"},            {413, "invalid_request_error"},
      {429, "api_error"},             {502, "api_error"}};
  for (const auto& [status, type] : cases) EXPECT_EQ(error_type(status), type) << status;
}

TEST(Responses, ErrorBodiesInBothStyles) {
  // The second argument picks the body's shape. With true the code is left out and an outer type
  // is added; with false the code and a null param are carried. Bodies are compared as text, so
  // key order counts.
  EXPECT_EQ(error_response(401, true, "invalid_api_key", "Invalid or missing API key.").body,
            R"({"error":{"message":"Invalid or missing API key.","type":"authentication_error"},"type":"error"})");
  const auto openai = error_response(401, false, "invalid_api_key", "Invalid or missing API key.");
  EXPECT_EQ(openai.body,
            R"({"error":{"code":"invalid_api_key","message":"Invalid or missing API key.","param":null,"type":"authentication_error"}})");
  EXPECT_EQ(openai.header("cache-control"), "no-store");
  EXPECT_EQ(openai.header("x-content-type-options"), "nosniff");
  // Input that cannot go into a reply is replaced rather than passed on: status 1000 becomes 500,
  // and a content type holding a newline becomes application/json.
  EXPECT_EQ(base_response(1000, "text/plain\n", "x").status, 500);
  EXPECT_EQ(base_response(200, "text/plain\n", "x").header("content-type"), "application/json");
  // A carriage return could split the header, so with_header leaves such a header out and the
  // lookup finds nothing.
  EXPECT_FALSE(with_header(base_response(200, "a", ""), "x-bad", "a\rb").header("x-bad"));
  EXPECT_EQ(with_header(base_response(200, "a", ""), "Content-Type", "b").header("content-type"), "b");
}

TEST(Responses, Exhausted) {
  RouterExhausted none;
  // Milliseconds are rounded up to whole seconds, so 1001 gives 2 and a client never comes back
  // too early; with no known delay the reply says 60.
  for (const auto& [delay, seconds] : std::vector<std::pair<std::optional<std::uint64_t>, std::string>>{
           {1, "1"}, {1001, "2"}, {std::nullopt, "60"}, {5000, "5"}}) {
    none.retry_after_ms = delay;
    const auto reply = exhausted_response(none, false);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.header("retry-after"), seconds);
    EXPECT_EQ(reply.header("x-tessik-fallback-attempts"), "0");
  }
  RouterExhausted failed;
  // Once attempts were made the status is 502 instead of 503, and the message joins each attempt's
  // text in order.
  failed.attempts = {{"ollama", "a", "first", 1, std::nullopt, FailureKind::Counted},
                     {"conn-1", "b", "second", 1, 503, FailureKind::Counted}};
  auto reply = exhausted_response(failed, true);
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body, R"({"error":{"message":"All 2 backend(s) failed: first; second","type":"api_error"},"type":"error"})");
  EXPECT_EQ(reply.header("x-tessik-fallback-attempts"), "2");
  // A rejection outranks the failed attempts still in the list: its own status and message are
  // what the client gets.
  failed.rejected = UpstreamFailure{std::nullopt, "bad request", 400, false};
  reply = exhausted_response(failed, false);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body,
            R"({"error":{"code":"upstream_rejected","message":"bad request","param":null,"type":"invalid_request_error"}})");
}

// Keeps order and repeated names, which the case with two Host headers relies on.
Headers headers(std::vector<std::pair<std::string_view, std::string_view>> items) {
  Headers h;
  for (auto [n, v] : items) h.items.push_back({n, v});
  return h;
}

TEST(RequestChecks, Host) {
  // Letter case and surrounding blanks are ignored, but the port must be present and match. Two
  // Host headers are refused even when they are equal.
  const std::vector<std::pair<Headers, bool>> cases = {
      {headers({{"Host", "LOCALHOST:47831"}}), true},  {headers({{"host", " 127.0.0.1:47831\t"}}), true},
      {headers({{"Host", "localhost"}}), false},        {headers({{"Host", "127.0.0.1:47832"}}), false},
      {headers({{"Host", "[::1]:47831"}}), false},      {headers({}), false},
      {headers({{"Host", "localhost:47831"}, {"Host", "localhost:47831"}}), false},
  };
  for (const auto& [h, allowed] : cases) EXPECT_EQ(host_allowed(h, 47831), allowed);
}

TEST(RequestChecks, DeclaredLengthAndForwardedHeaders) {
  // The last value is 2^64, one more than the 64-bit result can hold, so it gives nothing instead
  // of wrapping to 0.
  const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> cases = {
      {"+16", 16}, {" 16777217 ", 16777217}, {"-1", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},
      {"1a", std::nullopt}, {"18446744073709551616", std::nullopt}};
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(declared_length(headers({{"Content-Length", value}})), expected) << value;
  EXPECT_EQ(forward_header(headers({{"anthropic-beta", " tools "}}), "anthropic-beta"), "tools");
  EXPECT_FALSE(forward_header(headers({{"anthropic-beta", std::string_view("x\x01")}}), "anthropic-beta"));
  EXPECT_FALSE(forward_header(headers({{"anthropic-beta", std::string(513, 'a')}}), "anthropic-beta"));
  EXPECT_EQ(log_model_name("qwen3:8b"), "qwen3:8b");
  EXPECT_EQ(log_model_name("has space"), "invalid");
}

}  // namespace
}  // namespace tessik::local_router::server
