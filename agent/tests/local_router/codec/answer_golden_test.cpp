// Golden tables of finished answers written whole in both client formats,
// and of upstream event streams translated for both clients, streamed and
// whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "local_router/codec/anthropic_request.h"
#include "local_router/codec/complete_response.h"
#include "local_router/codec/openai_request.h"
#include "neutral_json.h"
#include "stream_harness.h"
#include "support/json_write.h"

namespace tessik::local_router::codec {
namespace {

namespace fs = std::filesystem;
using support::json::compact;

TEST(CodecAnswerGolden, WholeAnswersInBothFormats) {
  const Json table = test::read_json(test::fixture_dir() / "answers.json");
  for (const auto& row : table) {
    SCOPED_TRACE(row.at("name").get<std::string>());
    const NeutralResult result = test::result_from_json(row.at("result"));
    // Written as the library writes the values, byte for byte.
    PooledString anthropic_text, openai_text;
    anthropic::message(result, test::fixture_meta(), anthropic_text);
    openai::completion(result, test::fixture_meta(), openai_text);
    EXPECT_EQ(std::string(anthropic_text), compact(row.at("anthropic")));
    EXPECT_EQ(std::string(openai_text), compact(row.at("openai")));
  }
}

struct StreamCase {
  std::string name;
  bool upstream_is_anthropic = false;
  bool include_usage = false;
  std::string body;
  Json expect;
  fs::path dir;
};

std::vector<StreamCase> stream_cases() {
  std::vector<StreamCase> cases;
  for (const auto& entry : fs::directory_iterator(test::fixture_dir() / "streams")) {
    StreamCase c;
    c.dir = entry.path();
    c.name = entry.path().filename().string();
    c.expect = test::read_json(c.dir / "case.json");
    c.upstream_is_anthropic = c.expect.at("upstream") == "anthropic";
    c.include_usage = c.expect.at("include_usage").get<bool>();
    c.body = test::read_file(c.dir / "upstream.sse");
    cases.push_back(std::move(c));
  }
  std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return cases;
}

std::string expected_file(const fs::path& path) { return fs::exists(path) ? test::read_file(path) : std::string(); }

TEST(CodecStreamGolden, WhatEachClientReceives) {
  const auto cases = stream_cases();
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool client_is_anthropic : {true, false}) {
      SCOPED_TRACE(client_is_anthropic ? "Anthropic client" : "OpenAI client");
      const auto run =
          test::run_translator(c.upstream_is_anthropic, client_is_anthropic, c.include_usage, test::event_chunks(c.body));
      const auto file = c.dir / (client_is_anthropic ? "to_anthropic.sse" : "to_openai.sse");
      EXPECT_EQ(test::client_view(run, client_is_anthropic), expected_file(file));
      if (c.expect.contains("stream_error")) {
        ASSERT_TRUE(run.error.has_value());
        EXPECT_EQ(compact(test::to_json(*run.error)), compact(c.expect.at("stream_error")));
      } else {
        ASSERT_FALSE(run.error.has_value()) << run.error->message;
        ASSERT_TRUE(run.result.has_value());
        EXPECT_EQ(compact(test::to_json(run.result->usage)), compact(c.expect.at("usage")));
        // Every OpenAI chunk stream ends with the end marker.
        if (!client_is_anthropic) {
          EXPECT_TRUE(run.output.ends_with("data: [DONE]\n\n"));
        }
      }
    }
  }
}

TEST(CodecStreamGolden, WholeAnswers) {
  for (const auto& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    for (const bool client_is_anthropic : {true, false}) {
      SCOPED_TRACE(client_is_anthropic ? "Anthropic client" : "OpenAI client");
      int counter = 0;
      PooledString body;
      auto usage = complete_response(c.upstream_is_anthropic, client_is_anthropic, test::fixture_meta(), c.body, body,
                                     [&] { return test::counting_call_ids_next(counter); });
      if (c.expect.contains("whole_error")) {
        ASSERT_FALSE(usage.ok()) << body;
        EXPECT_EQ(compact(test::to_json(usage.failure())), compact(c.expect.at("whole_error")));
        EXPECT_TRUE(body.empty());
        continue;
      }
      ASSERT_TRUE(usage.ok()) << usage.failure().message;
      const auto file = c.dir / (client_is_anthropic ? "whole_anthropic.json" : "whole_openai.json");
      EXPECT_EQ(std::string(body), compact(test::read_json(file)));
      EXPECT_EQ(compact(test::to_json(*usage)), compact(c.expect.at("whole_usage")));
    }
  }
}

// Fed one byte at a time, every stream gives the frames it gives when it
// arrives whole; a failing stream fails with the same error.
TEST(CodecStreamGolden, OneByteAtATime) {
  for (const auto& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    const std::string_view body = c.body;
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
    for (const bool client_is_anthropic : {true, false}) {
      const auto byte_run = test::run_translator(c.upstream_is_anthropic, client_is_anthropic, c.include_usage, bytes);
      const auto whole = test::run_translator(c.upstream_is_anthropic, client_is_anthropic, c.include_usage, {body});
      ASSERT_EQ(byte_run.error, whole.error);
      if (!byte_run.error) {
        EXPECT_EQ(byte_run.output, whole.output);
      }
    }
  }
}

// Cut into two pieces at every byte boundary, the streams that between them
// hold every kind of line ending, comment, multi-line event, multi-byte
// character, tool-call piece and error give the frames of the byte-by-byte
// run; a failing stream fails with the same error, having sent at most what
// that run sent. The clients take turns, so that both see every kind of cut.
TEST(CodecStreamGolden, ChunkBoundariesAnywhere) {
  const std::set<std::string> chosen = {
      "anthropic_text_crlf_and_comments", "anthropic_text_then_tool", "anthropic_escaping",
      "anthropic_error_mid_stream",       "anthropic_last_event_unterminated", "openai_tool_calls",
      "openai_array_form_and_multiline_data", "openai_escaping", "openai_error_string_mid_stream"};
  std::size_t seen = 0;
  for (const auto& c : stream_cases()) {
    if (!chosen.contains(c.name)) continue;
    ++seen;
    SCOPED_TRACE(c.name);
    const std::string_view body = c.body;
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
    const test::StreamRun reference[2] = {
        test::run_translator(c.upstream_is_anthropic, false, c.include_usage, bytes),
        test::run_translator(c.upstream_is_anthropic, true, c.include_usage, bytes)};
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      const bool client_is_anthropic = cut % 2 == 1;
      const auto& expected = reference[client_is_anthropic];
      const auto run = test::run_translator(c.upstream_is_anthropic, client_is_anthropic, c.include_usage,
                                            {body.substr(0, cut), body.substr(cut)});
      ASSERT_EQ(run.error, expected.error) << "cut at " << cut;
      if (run.error) {
        EXPECT_TRUE(expected.output.starts_with(run.output)) << "cut at " << cut;
      } else {
        EXPECT_EQ(run.output, expected.output) << "cut at " << cut;
      }
    }
  }
  EXPECT_EQ(seen, chosen.size());
}

}  // namespace
}  // namespace tessik::local_router::codec
