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

Outcome<ChatRequest, CodecError> parse(const Json& body, bool anthropic) {
  return anthropic ? anthropic::request_from_body(body) : openai::request_from_body(body);
}

// The neutral request after writing it in the other format and reading that
// body back; the fields a body for an upstream fixes are set back to the
// original's.
ChatRequest through_other_format(const ChatRequest& request, bool anthropic) {
  const Json body = anthropic ? openai::upstream_body(request, request.model, false)
                              : anthropic::upstream_body(request, request.model);
  auto back = parse(body, !anthropic);
  EXPECT_TRUE(back.ok()) << compact(body);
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
    auto parsed = parse(row.at("body"), anthropic);
    if (row.contains("error")) {
      ASSERT_FALSE(parsed.ok()) << compact(test::to_json(parsed.value()));
      EXPECT_EQ(compact(test::to_json(parsed.error())), compact(row.at("error")));
      EXPECT_EQ(compact(error_body(parsed.error(), anthropic)), compact(row.at("client_error")));
      auto translated = translate_request(row.at("body"), anthropic);
      ASSERT_FALSE(translated.ok());
      EXPECT_EQ(translated.error(), parsed.error());
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << compact(test::to_json(parsed.error()));
    const ChatRequest& request = *parsed;
    EXPECT_EQ(compact(test::to_json(request)), compact(row.at("neutral")));
    EXPECT_EQ(compact(anthropic::upstream_body(request, "up-model")), compact(row.at("anthropic_upstream")));
    EXPECT_EQ(compact(openai::upstream_body(request, "up-model", row.value("upstream_usage", false))),
              compact(row.at("openai_upstream")));

    auto translated = translate_request(row.at("body"), anthropic);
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
