// Decoder and encoder behaviour that the golden streams do not show well:
// made-up call ids, the bounds on what an upstream can make the router hold,
// and encoder sequences that no decoder produces.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "local_router/codec/anthropic_stream.h"
#include "local_router/codec/complete_response.h"
#include "local_router/codec/openai_stream.h"
#include "local_router/codec/stream_limits.h"
#include "local_router/codec/stream_translator.h"
#include "neutral_json.h"
#include "stream_harness.h"

namespace tessik::local_router::codec {
namespace {

// The "data:" JSON of each frame, in order ("[DONE]" as a string).
std::vector<std::string> frame_data(const std::string& frames) {
  std::vector<std::string> data;
  std::size_t at = 0;
  while ((at = frames.find("data: ", at)) != std::string::npos) {
    const std::size_t end = frames.find('\n', at);
    // Skips the six characters of "data: " and stops before the newline: in "data: {}\n" the
    // newline is at 8, so two characters are taken. Without a newline, end is npos, substr takes
    // the rest and the next search ends the loop.
    data.push_back(frames.substr(at + 6, end - at - 6));
    at = end;
  }
  return data;
}

// The upstream sends no id for either call. The second push names only index 0, so the decoder has
// to remember the id it made for that index; index 1 must get a different one. With real
// randomness the test can check the form of an id but not its value.
TEST(OpenAiDecoder, MadeUpIdsAreRandomAndStablePerCall) {
  openai::Decoder decoder;  // the real random source
  StreamEvents events;
  ASSERT_FALSE(decoder.push(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"f"}}]}}]})", events));
  ASSERT_FALSE(decoder.push(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{}"}}]}}]})", events));
  ASSERT_FALSE(decoder.push(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"g"}}]}}]})", events));
  ASSERT_EQ(events.size(), 3u);
  const auto& first = std::get<ToolCallStart>(events[0]).id;
  EXPECT_TRUE(std::regex_match(first, std::regex("call_[0-9a-f]{24}"))) << first;
  EXPECT_EQ(std::get<ToolCallDelta>(events[1]).id, first);
  EXPECT_NE(std::get<ToolCallStart>(events[2]).id, first);
}

// Counts are made to fit an unsigned 64-bit integer: a fraction is cut off (12.7 gives 12), a
// negative number or null gives 0, and 1e30, far above the largest value of about 1.8e19, gives
// that largest value.
TEST(OpenAiDecoder, UsageCountsTakeAnyNonNegativeNumber) {
  const struct {
    const char* usage;
    std::uint64_t input;
  } cases[] = {
      {R"({"prompt_tokens":12.7})", 12},
      {R"({"prompt_tokens":-3})", 0},
      {R"({"prompt_tokens":-0.0})", 0},
      {R"({"prompt_tokens":1e30})", UINT64_MAX},
      {R"({"prompt_tokens":null})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    openai::Decoder decoder;
    StreamEvents events;
    ASSERT_FALSE(decoder.push(std::string(R"({"usage":)") + c.usage + "}", events));
    // The usage is read from the Finished event, which must be the last one once the end marker
    // has been pushed and finish has run.
    ASSERT_FALSE(decoder.push("[DONE]", events));
    ASSERT_FALSE(decoder.finish(events));
    EXPECT_EQ(std::get<Finished>(events.back()).result.usage.input_tokens, c.input);
  }
  openai::Decoder decoder;
  StreamEvents events;
  // A usage that is not an object is refused outright, unlike an odd count inside one.
  EXPECT_EQ(decoder.push(R"({"usage":"many"})", events),
            (DecodeError{"The backend sent an unexpected stream event.", false}));
}

TEST(OpenAiDecoder, ErrorsAreCutTo300Characters) {
  openai::Decoder decoder;
  StreamEvents events;
  // The cut applies to the upstream's own text and not to the prefix: of 500 characters 300
  // remain, and the 31 of the prefix come on top.
  const std::string long_message(500, 'e');
  const auto error = decoder.push(R"({"error":{"message":")" + long_message + R"("}})", events);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "The backend reported an error: " + std::string(300, 'e'));
  EXPECT_FALSE(error->retryable);
}

// An upstream may send an event with a great many keys, unknown ones and
// repeats among them. It is read in time proportional to its size, not to
// the square of its keys (which held a router thread for minutes), and
// means what the same event without the extra keys means: a repeated key
// keeps its last value.
TEST(OpenAiDecoder, AnEventOfManyKeysIsReadInTimeAndMeansWhatItsKnownKeysSay) {
  constexpr int kKeys = 150000;  // in the event, and as many again in its delta
  std::string extra, delta_extra;
  for (int i = 0; i < kKeys; ++i) {
    extra += fmt::format(R"(,"key{}":{})", i, i);
    delta_extra += fmt::format(R"(,"d{}":"{}")", i, i);
  }
  // Both "choices" and the "content" inside the second one are repeated, with the filler keys
  // between the repeats. Keeping the first "choices" would give "first", and keeping the first
  // "content" of the second would give "last"; only the last value at both levels gives "hello".
  const std::string many = R"({"choices":[{"index":0,"delta":{"content":"first"}}])" + extra +
                           R"(,"choices":[{"index":0,"delta":{"content":"last")" + delta_extra +
                           R"(,"content":"hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3}})";
  const std::string plain =
      R"({"choices":[{"index":0,"delta":{"content":"hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3}})";

  // The expected events come from a second decoder fed the plain event, so the test compares
  // meanings and does not depend on the exact events a decoder makes.
  openai::Decoder expected_decoder;
  StreamEvents expected;
  ASSERT_FALSE(expected_decoder.push(plain, expected));
  ASSERT_FALSE(expected_decoder.finish(expected));

  openai::Decoder decoder;
  StreamEvents events;
  // Only the push is timed; building the large text above would otherwise count towards the limit.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(decoder.push(many, events));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(decoder.finish(events));
  EXPECT_EQ(events, expected);
  // Read in well under a second (a second or two under the sanitizers);
  // squared, the keys took over a minute.
  EXPECT_LT(took, std::chrono::seconds(20))
      << many.size() << " bytes, " << std::chrono::duration<double>(took).count() << " s";
}

TEST(AnthropicDecoder, ErrorsAreCutTo300CharactersAndRetryable) {
  anthropic::Decoder decoder;
  StreamEvents events;
  std::string message;
  for (int i = 0; i < 200; ++i) message += "é";  // two bytes each
  // Doubles the text to 400 characters in 800 bytes. The cut to 300 characters therefore falls at
  // byte 600, whereas a cut counted in bytes would keep just 150 characters.
  message += message;
  const auto error = decoder.push(R"({"type":"error","error":{"message":")" + message + R"("}})", events);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "The backend reported an error: " + message.substr(0, 600));
  // An error event from this upstream may be retried, while the OpenAI decoder's test above
  // expects the opposite for its error object.
  EXPECT_TRUE(error->retryable);
}

TEST(StreamLimits, AnUpstreamCannotOpenPartsWithoutBound) {
  anthropic::Decoder anthropic_decoder;
  // The injected id source returns the same id for each call, so the parts must be counted by
  // themselves and not by distinct ids.
  openai::Decoder openai_decoder([] { return std::string("call_x"); });
  StreamEvents events;
  // Opens exactly as many parts as allowed in both decoders, none with any text or arguments, so
  // the byte limit plays no role in the refusal that follows.
  for (std::size_t i = 0; i < kMaxAnswerParts; ++i) {
    const auto n = std::to_string(i);
    ASSERT_FALSE(anthropic_decoder.push(R"({"type":"content_block_start","index":)" + n +
                                            R"(,"content_block":{"type":"text","text":""}})",
                                        events));
    ASSERT_FALSE(openai_decoder.push(R"({"choices":[{"delta":{"tool_calls":[{"index":)" + n +
                                         R"(,"function":{"arguments":""}}]}}]})",
                                     events));
  }
  // Index 0 was already used, yet another block start counts as a new part and is refused.
  EXPECT_EQ(anthropic_decoder.push(R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})", events),
            answer_too_large());
  // An index never seen before would open one more call. Its size makes no difference: the answer
  // is the same part limit error.
  EXPECT_EQ(openai_decoder.push(R"({"choices":[{"delta":{"tool_calls":[{"index":99999999}]}}]})", events),
            answer_too_large());
}

// Both limits are inclusive: the full byte count is accepted in one go and a single further byte
// is refused. The parts use a fresh budget so that the spent bytes cannot cause their refusal.
TEST(StreamLimits, BudgetCountsBytesAndParts) {
  AnswerBudget budget;
  EXPECT_TRUE(budget.add_bytes(kMaxAnswerBytes));
  EXPECT_FALSE(budget.add_bytes(1));
  AnswerBudget parts;
  for (std::size_t i = 0; i < kMaxAnswerParts; ++i) ASSERT_TRUE(parts.add_part());
  EXPECT_FALSE(parts.add_part());
}

TEST(AnthropicEventEncoder, SequencesNoDecoderMakes) {
  const ResponseMeta meta{"r", "m", 1};
  {
    SCOPED_TRACE("an empty first text writes only the message start");
    anthropic::EventEncoder encoder(meta);
    std::string out;
    // An empty delta must not open a content block, as a text block without text would otherwise
    // reach the client.
    encoder.push(TextDelta{""}, out);
    ASSERT_EQ(frame_data(out).size(), 1u);
    EXPECT_NE(out.find("event: message_start\n"), std::string::npos);
  }
  {
    SCOPED_TRACE("fragments of unknown calls and empty fragments write nothing");
    anthropic::EventEncoder encoder(meta);
    std::string out;
    encoder.push(ToolCallStart{"a", "f"}, out);
    const std::size_t before = out.size();
    // The encoder appends to out, so an unchanged size proves that neither the unknown id "b" nor
    // the empty fragment for the open call "a" wrote anything.
    encoder.push(ToolCallDelta{"b", "{}"}, out);
    encoder.push(ToolCallDelta{"a", ""}, out);
    EXPECT_EQ(out.size(), before);
  }
  {
    SCOPED_TRACE("a call delivered whole, then a repeated id, then the close");
    anthropic::EventEncoder encoder(meta);
    std::string out;
    encoder.push(TextDelta{"t"}, out);
    // Call "a" has no start event, so the encoder closes the text block and writes the start, the
    // whole input as one fragment and the stop by itself.
    encoder.push(ToolCallComplete{"a", "f", ToolInput::object(R"({"x":1})")}, out);
    encoder.push(ToolCallStart{"b", "g"}, out);
    encoder.push(ToolCallStart{"b", "g"}, out);
    // Two blocks, 2 and 3, now share the id "b"; the fragment goes to the first of them. As a
    // fragment was already sent, the input "{}" of the completion below is not written again.
    encoder.push(ToolCallDelta{"b", "{"}, out);
    encoder.push(ToolCallComplete{"b", "g", ToolInput::object("{}")}, out);
    // No Finished event was pushed, so the closing frames fall back to end_turn and zero usage,
    // after blocks 2 and 3 have both been stopped.
    encoder.finish(out);
    const std::vector<std::string> expected = {
        R"({"message":{"content":[],"id":"msg_r","model":"m","role":"assistant","stop_reason":null,"stop_sequence":null,"type":"message","usage":{"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"input_tokens":0,"output_tokens":0}},"type":"message_start"})",
        R"({"content_block":{"text":"","type":"text"},"index":0,"type":"content_block_start"})",
        R"({"delta":{"text":"t","type":"text_delta"},"index":0,"type":"content_block_delta"})",
        R"({"index":0,"type":"content_block_stop"})",
        R"({"content_block":{"id":"a","input":{},"name":"f","type":"tool_use"},"index":1,"type":"content_block_start"})",
        R"({"delta":{"partial_json":"{\"x\":1}","type":"input_json_delta"},"index":1,"type":"content_block_delta"})",
        R"({"index":1,"type":"content_block_stop"})",
        R"({"content_block":{"id":"b","input":{},"name":"g","type":"tool_use"},"index":2,"type":"content_block_start"})",
        R"({"content_block":{"id":"b","input":{},"name":"g","type":"tool_use"},"index":3,"type":"content_block_start"})",
        R"({"delta":{"partial_json":"{","type":"input_json_delta"},"index":2,"type":"content_block_delta"})",
        R"({"index":2,"type":"content_block_stop"})",
        R"({"index":3,"type":"content_block_stop"})",
        R"({"delta":{"stop_reason":"end_turn","stop_sequence":null},"type":"message_delta","usage":{"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"input_tokens":0,"output_tokens":0}})",
        R"({"type":"message_stop"})",
    };
    EXPECT_EQ(frame_data(out), expected);
  }
}

TEST(OpenAiChunkEncoder, SequencesNoDecoderMakes) {
  const ResponseMeta meta{"r", "m", 1};
  // Keys are written in alphabetical order, so these fields follow "choices" in an ordinary chunk.
  // The usage chunk is spelled out in full below because "usage" sorts after them.
  const std::string tail = R"(,"created":1,"id":"chatcmpl-r","model":"m","object":"chat.completion.chunk"})";
  {
    SCOPED_TRACE("a finished answer alone: role chunk, closing chunk, usage, end");
    openai::ChunkEncoder encoder(meta);
    std::string out;
    // The cached tokens count as part of the prompt here: 3 input and 5 cache read tokens give
    // prompt_tokens 8, and with 4 output tokens the total is 12. The unset cache creation count
    // adds nothing.
    encoder.push(Finished{NeutralResult{Usage{3, 4, 5, std::nullopt}, {}, StopReason::MaxTokens}}, out);
    encoder.finish(true, out);
    const std::vector<std::string> expected = {
        R"({"choices":[{"delta":{"content":"","role":"assistant"},"finish_reason":null,"index":0}])" + tail,
        R"({"choices":[{"delta":{},"finish_reason":"length","index":0}])" + tail,
        R"({"choices":[],"created":1,"id":"chatcmpl-r","model":"m","object":"chat.completion.chunk","usage":{"completion_tokens":4,"prompt_tokens":8,"prompt_tokens_details":{"cached_tokens":5},"total_tokens":12}})",
        "[DONE]",
    };
    EXPECT_EQ(frame_data(out), expected);
  }
  {
    SCOPED_TRACE("a repeated call id still gets a new client index");
    openai::ChunkEncoder encoder(meta);
    std::string out;
    encoder.push(ToolCallStart{"a", "f"}, out);
    encoder.push(ToolCallStart{"a", "f"}, out);
    encoder.push(ToolCallStart{"b", "g"}, out);
    encoder.push(ToolCallComplete{"b", "g", ToolInput::object(R"({"k":"v"})")}, out);
    // The input of "b" is sent once: the first completion writes it because no fragment came
    // before, and this second one with "w" writes nothing.
    encoder.push(ToolCallComplete{"b", "g", ToolInput::object(R"({"k":"w"})")}, out);
    const auto data = frame_data(out);
    // One chunk comes before the calls, then three starts with client indexes 0, 1 and 2, then the
    // arguments for index 2.
    ASSERT_EQ(data.size(), 5u);
    EXPECT_NE(data[1].find(R"("index":0,"type":"function")"), std::string::npos);
    EXPECT_NE(data[2].find(R"("index":1,"type":"function")"), std::string::npos);
    EXPECT_NE(data[3].find(R"("id":"b","index":2,"type":"function")"), std::string::npos);
    EXPECT_EQ(data[4], R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{\"k\":\"v\"}"},"index":2}]},"finish_reason":null,"index":0}])" + tail);
  }
}

TEST(StreamTranslator, AFailingChunkSendsNothingOfItself) {
  StreamTranslator translator(false, true, ResponseMeta{"r", "m", 1}, false);
  std::string out = "earlier frames";
  // The chunk holds a good event followed by a malformed one. The text "a" of the good event must
  // not reach out either, and what out held before the call stays in place.
  const auto error = translator.feed("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\ndata: {oops\n\n", out);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, (DecodeError{"The backend sent a malformed stream event.", false}));
  EXPECT_EQ(out, "earlier frames");
}

TEST(StreamTranslator, ReportsTheUpstreamUsageAfterFinishing) {
  StreamTranslator translator(true, false, ResponseMeta{"r", "m", 1}, false);
  std::string out;
  ASSERT_FALSE(translator.feed(
      "data: "
      "{\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":7,\"cache_read_input_tokens\":2}}}\n\n"
      "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":3}}\n\ndata: {\"type\":\"message_stop\"}\n\n",
      out));
  // The message_stop event alone does not make the result available; it is there once finish has
  // succeeded.
  EXPECT_FALSE(translator.result().has_value());
  ASSERT_FALSE(translator.finish(out));
  ASSERT_TRUE(translator.result().has_value());
  // The counts are gathered from two events: input 7 and cache read 2 from the message start,
  // output 3 from the later delta. The cache creation count, which the upstream never sent, is 0
  // here and not unset.
  EXPECT_EQ(translator.result()->usage, (Usage{7, 3, 2, 0}));
}

TEST(CompleteResponse, AnEmptyBodyIsAStreamThatNeverFinished) {
  // Both decoders must treat a body without a single event as a broken stream and not as an empty
  // answer. The error is retryable, unlike the one for a malformed event.
  for (const bool upstream_is_anthropic : {true, false}) {
    PooledString body;
    auto answer = complete_response(upstream_is_anthropic, true, ResponseMeta{"r", "m", 1}, "", body);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.failure(), (DecodeError{"The backend closed the stream before the response finished.", true}));
  }
}

}  // namespace
}  // namespace tessik::local_router::codec
