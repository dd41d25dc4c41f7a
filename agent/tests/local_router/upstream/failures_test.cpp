/*
 * Checks what is made of an upstream answer: a failure becomes a readable message with a retry
 * decision, and a success yields token counts. Failure texts go through redact, so a key echoed by
 * the server does not reach the message. Token counts can be read from a parsed value, from the
 * raw text or from a stream fed in pieces, and the tests hold these readers to the same rules. A
 * count that cannot be read stays empty and is not reported as 0.
 */
#include "local_router/upstream/failures.h"

#include <gtest/gtest.h>

#include "local_router/codec/json_text.h"
#include "local_router/upstream/usage.h"

namespace tessik::local_router::upstream {
namespace {

TEST(UpstreamFailures, RetryAfter) {
  // Seconds become milliseconds, capped at one hour: 99999 s would be 99999000 ms but gives
  // 3600000. Outer spaces and a leading plus are accepted. A number too big for 64 bits gives no
  // value instead of the cap, as do fractions, negative numbers and the date form.
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>>> cases = {
      {"120", 120000}, {" +5 ", 5000}, {"99999", 3600000}, {"0", 0}, {"1.5", std::nullopt}, {"-1", std::nullopt},
      {"+", std::nullopt}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"99999999999999999999", std::nullopt},
      {std::nullopt, std::nullopt}, {"5\x01", std::nullopt},
  };
  for (const auto& [header, expected] : cases) EXPECT_EQ(retry_after_ms(header), expected) << header.value_or("none");
}

TEST(UpstreamFailures, RedactCutsAndCleans) {
  const std::string key51 = "sk-" + std::string(48, 'k');
  EXPECT_EQ(redact("bad key " + key51 + " given", {key51}), "bad key [redacted] given");
  // A secret of 6 characters is left in place, since replacing so short a string could blot out
  // ordinary words. The 16-character secret in the next test is replaced, so the threshold lies
  // between the two.
  EXPECT_EQ(redact("short abcdef stays", {"abcdef"}), "short abcdef stays");
  // The line feed and the DEL character each turn into one space, which keeps the message on a
  // single line.
  EXPECT_EQ(redact("line\nbreak\x7f", {}), "line break ");
  EXPECT_EQ(redact(std::string(1000, 'x'), {}).size(), 300u);
  // The two-byte character starts at byte 400, beyond the cut at 300, so no part of it may show up
  // in the result.
  EXPECT_EQ(redact(std::string(400, 'x') + "\xc3\xa9", {}), std::string(300, 'x'));
}

TEST(UpstreamFailures, HttpFailureMessages) {
  const Who cloud{"My Cloud", false, ""};
  const std::vector<std::string> secrets = {"secret-key-12345"};
  // For 403 the server's own text "more" is dropped in favour of a fixed sentence that says what
  // to do.
  auto rejected = http_failure(cloud, 403, std::nullopt, std::string(R"({"error":{"message":"more"}})"), secrets);
  EXPECT_EQ(rejected.message, "My Cloud rejected the key. Check it in Tessik settings.");
  // For 429 the server's text is kept, with the key taken out, and "7" seconds become 7000 ms. A
  // wait time does not make the failure retryable.
  auto limited = http_failure(cloud, 429, "7", std::string(R"({"error":{"message":"slow down secret-key-12345"}})"),
                              secrets);
  EXPECT_EQ(limited.message, "slow down [redacted]");
  EXPECT_EQ(limited.retry_after_ms, 7000u);
  EXPECT_EQ(limited.status, 429);
  EXPECT_FALSE(limited.retryable);
  // A body that is not JSON has no message to take, so the text falls back to the name and the
  // status code.
  auto html = http_failure(cloud, 500, std::nullopt, std::string("<html>oops</html>"), secrets);
  EXPECT_EQ(html.message, "My Cloud answered with HTTP 500");
  EXPECT_TRUE(html.retryable);
  const Who ollama{"Ollama", true, "http://localhost:11434"};
  // For Ollama the given reason gives way to advice with the address; for a cloud connection the
  // reason is appended to the name.
  EXPECT_EQ(network_failure(ollama, "could not be reached").message,
            "Ollama is not reachable at http://localhost:11434. Open the Ollama app or run `ollama serve`, then try "
            "again.");
  EXPECT_EQ(network_failure(cloud, "did not answer in time").message, "My Cloud did not answer in time");
}

TEST(Usage, FromJson) {
  using J = nlohmann::json;
  auto counts = usage_from_json(J::parse(R"({"usage":{"prompt_tokens":3,"completion_tokens":4}})"));
  EXPECT_EQ(counts.input, 3u);
  EXPECT_EQ(counts.output, 4u);
  // Here the usage object sits inside "message" and uses the other naming style. With no output
  // count given, output stays empty.
  counts = usage_from_json(J::parse(R"({"message":{"usage":{"input_tokens":9}}})"));
  EXPECT_EQ(counts.input, 9u);
  EXPECT_FALSE(counts.output);
  // A count must be a non-negative integer in its JSON form: 2.0 is refused although its value is
  // whole, because it is a floating-point number.
  counts = usage_from_json(J::parse(R"({"usage":{"input_tokens":-1,"output_tokens":2.0}})"));
  EXPECT_FALSE(counts.input);
  EXPECT_FALSE(counts.output);
}

// Reading the counts from the text builds only part of the value; it must
// agree with reading them from the whole parsed value, odd answers included.
TEST(Usage, FromTextAgreesWithTheParsedValue) {
  // A balanced array nested 200 deep. It stands before "usage" in the last case, so a reader has
  // to get past it to find the count.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The rows cover repeated keys, where a later value can undo an earlier one, counts at a depth
  // where they must not be picked up, values of the wrong type, and the pair 2^64 - 1 and 2^64, of
  // which the second no longer fits 64 bits.
  const std::string cases[] = {
      R"({"id":"x","choices":[{"message":{"content":"hi"}}],"usage":{"prompt_tokens":12,"completion_tokens":5}})",
      R"({"message":{"id":"m","usage":{"input_tokens":9,"output_tokens":2}},"type":"message"})",
      R"({"usage":{"prompt_tokens":"3","input_tokens":4,"completion_tokens":-2,"output_tokens":6}})",
      R"({"usage":{"prompt_tokens":1},"usage":null,"message":{"usage":{"input_tokens":8}}})",
      R"({"usage":null,"usage":{"completion_tokens":7}})",
      R"({"usage":{"prompt_tokens":1,"prompt_tokens":2.5,"input_tokens":3}})",
      R"({"choices":[{"usage":{"prompt_tokens":1}}],"message":{"content":{"usage":{"input_tokens":2}}}})",
      R"({"usage":{"prompt_tokens":{"prompt_tokens":1},"completion_tokens":[3]}})",
      R"({"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":18446744073709551616}})",
      R"([{"usage":{"prompt_tokens":1}}])",
      R"({"usage":[{"prompt_tokens":1}],"message":{"usage":{"input_tokens":2}}})",
      R"({"message":{"usage":{"input_tokens":1}},"message":{"content":"x"}})",
      R"({"message":{"usage":{"input_tokens":1},"usage":[{"input_tokens":3}]}})",
      R"({"usage":{"prompt_tokens":1,"x":{"prompt_tokens":9},"completion_tokens":true}})",
      R"(  {"message":{"usage":{"output_tokens":4}},"usage":{"output_tokens":5}}  )",
      R"({"usage":{"prompt_tokens":1})",
      R"(<html>not json</html>)",
      R"({"usage":{"prompt_tokens":1}} trailing)",
      "",
      "{\"a\":" + deep + ",\"usage\":{\"prompt_tokens\":1}}",
  };
  for (const auto& text : cases) {
    const auto parsed = codec::parse_json(text);
    // Text that does not parse must give no counts at all. The partial reader may therefore not
    // keep a count it met before the point where the text breaks off or goes on after the value.
    const auto expected = parsed ? usage_from_json(*parsed) : TokenCounts{};
    const auto counts = usage_from_text(text);
    EXPECT_EQ(counts.input, expected.input) << text;
    EXPECT_EQ(counts.output, expected.output) << text;
  }
}

TEST(Usage, TapReadsWholeLinesOnly) {
  UsageTap tap;
  // The piece ends inside the key "completion_tokens", so the tap has to hold the unfinished line
  // until the rest arrives.
  tap.feed("data: {\"choices\":[]}\n\ndata: {\"usage\":{\"prompt_tokens\":12,\"comp");
  EXPECT_FALSE(tap.counts().input);
  tap.feed("letion_tokens\":40}}");
  EXPECT_FALSE(tap.counts().input) << "no line feed yet";
  // The first line feed completes the held line. "[DONE]" is not JSON and must leave the counts as
  // they are.
  tap.feed("\n\ndata: [DONE]\n\n");
  EXPECT_EQ(tap.counts().input, 12u);
  EXPECT_EQ(tap.counts().output, 40u);

  UsageTap anthropic;
  // The counts of this stream come in two events: the second replaces output 1 with 30 and, having
  // no input count, leaves 7 in place. It also ends its lines with CR LF.
  anthropic.feed("event: message_start\ndata: {\"message\":{\"usage\":{\"input_tokens\":7,\"output_tokens\":1}}}\n\n");
  anthropic.feed("event: message_delta\r\ndata: {\"usage\":{\"output_tokens\":30}}\r\n\r\n");
  EXPECT_EQ(anthropic.counts().input, 7u);
  EXPECT_EQ(anthropic.counts().output, 30u);
}

}  // namespace
}  // namespace tessik::local_router::upstream
