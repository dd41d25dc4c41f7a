// Golden tables of client bodies: what each format's parser makes of them,
// the upstream bodies written from the result in both formats, and for every
// refusal the exact error and the body the client receives in its own style.
#include <gtest/gtest.h>

#include "local_router/codec/anthropic_request.h"
#include "local_router/codec/client_errors.h"
#include "local_router/codec/openai_request.h"
#include "local_router/codec/translation.h"
#include "neutral_json.h"
#include "support/json_write.h"

namespace tessik::local_router::codec {
namespace {

using support::json::compact;

// The body as the router reads it: its text, into a document.
struct Body {
  explicit Body(const Json& value) : Body(std::string_view(compact(value))) {}
  explicit Body(std::string_view text) { EXPECT_TRUE(document.read(text)); }
  JsonRef root() const { return document.root(); }
  JsonDocument document;
};

Outcome<ChatRequest, CodecError> parse(const Body& body, bool anthropic) {
  return anthropic ? anthropic::request_from_body(body.root()) : openai::request_from_body(body.root());
}

std::string anthropic_upstream(const ChatRequest& request, std::string_view model) {
  PooledString out;
  anthropic::upstream_body(request, model, out);
  return std::string(out);
}

std::string openai_upstream(const ChatRequest& request, std::string_view model, bool include_usage) {
  PooledString out;
  openai::upstream_body(request, model, include_usage, out);
  return std::string(out);
}

// The neutral request after writing it in the other format and reading that
// body back; the fields a body for an upstream fixes are set back to the
// original's.
ChatRequest through_other_format(const ChatRequest& request, bool anthropic) {
  const std::string text =
      anthropic ? openai_upstream(request, request.model, false) : anthropic_upstream(request, request.model);
  const Body body{std::string_view(text)};
  auto back = parse(body, !anthropic);
  EXPECT_TRUE(back.ok()) << text;
  if (!back.ok()) return {};
  ChatRequest out = std::move(back).value();
  out.stream = request.stream;
  out.include_usage = request.include_usage;
  return out;
}

void check_table(const char* file, bool anthropic) {
  const Json table = test::read_json(test::fixture_dir() / file);
  ASSERT_TRUE(table.is_array());
  for (const auto& row : table) {
    SCOPED_TRACE(row.at("name").get<std::string>());
    const Body body(row.at("body"));
    auto parsed = parse(body, anthropic);
    if (row.contains("error")) {
      ASSERT_FALSE(parsed.ok()) << compact(test::to_json(parsed.value()));
      EXPECT_EQ(compact(test::to_json(parsed.failure())), compact(row.at("error")));
      EXPECT_EQ(compact(error_body(parsed.failure(), anthropic)), compact(row.at("client_error")));
      auto translated = translate_request(body.root(), anthropic);
      ASSERT_FALSE(translated.ok());
      EXPECT_EQ(translated.failure(), parsed.failure());
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << compact(test::to_json(parsed.failure()));
    const ChatRequest& request = *parsed;
    EXPECT_EQ(compact(test::to_json(request)), compact(row.at("neutral")));
    // Written as the library writes the values, byte for byte.
    EXPECT_EQ(anthropic_upstream(request, "up-model"), compact(row.at("anthropic_upstream")));
    EXPECT_EQ(openai_upstream(request, "up-model", row.value("upstream_usage", false)),
              compact(row.at("openai_upstream")));

    auto translated = translate_request(body.root(), anthropic);
    ASSERT_TRUE(translated.ok());
    EXPECT_EQ(translated->request, request);
    EXPECT_EQ(translated->stream, request.stream);
    EXPECT_EQ(translated->include_usage, request.include_usage);

    if (row.contains("round_trip")) {
      const Json& expected = row.at("round_trip");
      const Json back = test::to_json(through_other_format(request, anthropic));
      EXPECT_EQ(compact(back), compact(expected == true ? test::to_json(request) : expected));
    }
  }
}

TEST(CodecRequestGolden, AnthropicBodies) { check_table("anthropic_requests.json", true); }

TEST(CodecRequestGolden, OpenAiBodies) { check_table("openai_requests.json", false); }

}  // namespace
}  // namespace tessik::local_router::codec
