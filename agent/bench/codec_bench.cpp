// The router's translation hot paths: reading a client body and writing it
// for an upstream of the other format, and relaying a long event stream in
// the client's format.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "local_router/codec/anthropic_request.h"
#include "local_router/codec/json_text.h"
#include "local_router/codec/openai_request.h"
#include "local_router/codec/stream_translator.h"
#include "support/json_write.h"

namespace tessik::local_router::codec {
namespace {

using support::json::compact;

// An Anthropic Messages body of roughly `target` bytes: a tool-using
// conversation with a system prompt and a few tools.
std::string anthropic_body(std::size_t target) {
  Json messages = Json::array();
  const std::string sentence = "The quick brown fox jumps over the lazy dog, then checks the weather again. ";
  int turn = 0;
  // Only the messages count towards the target, and a turn is added whole, so the finished body is
  // always larger than `target`. Writing the array out again on each turn is slow, but the callers
  // do it outside their timed loops.
  while (compact(messages).size() < target) {
    // The same id goes into the assistant's tool_use and the tool_result that answers it, which is
    // how the format pairs them. Turn 7 gives toolu_0007.
    const std::string id = fmt::format("toolu_{:04}", turn);
    messages.push_back({{"role", "user"}, {"content", sentence + sentence + sentence}});
    messages.push_back({{"role", "assistant"},
                        {"content",
                         {{{"type", "text"}, {"text", sentence}},
                          {{"type", "tool_use"}, {"id", id}, {"name", "weather"},
                           {"input", {{"city", "Paris"}, {"units", "metric"}, {"days", turn}}}}}}});
    messages.push_back(
        {{"role", "user"},
         {"content", {{{"type", "tool_result"}, {"tool_use_id", id}, {"content", sentence + sentence}}}}});
    ++turn;
  }
  // The message before this one is a tool_result, also with the user role, so the conversation
  // holds user messages in a row here and at each turn boundary.
  messages.push_back({{"role", "user"}, {"content", "And tomorrow?"}});
  Json tools = Json::array();
  const Json schema = {{"type", "object"},
                       {"properties", {{"city", {{"type", "string"}}}, {"days", {{"type", "integer"}}}}},
                       {"required", Json::array({"city"})}};
  for (const char* name : {"weather", "clock", "search"})
    tools.push_back({{"name", name}, {"description", sentence}, {"input_schema", schema}});
  const Json body = {{"model", "claude-x"}, {"max_tokens", 4096}, {"system", sentence + sentence},
                     {"messages", messages}, {"tools", tools},   {"stream", true}};
  return compact(body);
}

// Times the whole path from text to text. The body text is built once, and one JsonDocument serves
// all iterations, while the request and the output string are made and destroyed inside the loop,
// so their cost is part of the figure.
void translate_body(benchmark::State& state, std::size_t size) {
  const std::string text = anthropic_body(size);
  JsonDocument body;
  for (auto _ : state) {
    body.read(text);
    auto request = anthropic::request_from_body(body.root());
    PooledString out;
    openai::upstream_body(*request, "gpt-x", true, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // The real input size, since the requested size is only a lower bound. The throughput above is
  // likewise in input bytes, not in bytes written.
  state.counters["body_bytes"] = static_cast<double>(text.size());
}

// Parse the text, read it into the neutral model, write the OpenAI body.
void BM_TranslateRequest100KB(benchmark::State& state) { translate_body(state, 100 * 1024); }
void BM_TranslateRequest8KB(benchmark::State& state) { translate_body(state, 8 * 1024); }

// The codec's own share, with the body already read by the request handler.
void BM_CodecOnlyRequest100KB(benchmark::State& state) {
  // Read once, before timing starts. The body is the same as in BM_TranslateRequest100KB, so the
  // difference between the two results is roughly the cost of body.read.
  JsonDocument body;
  body.read(anthropic_body(100 * 1024));
  for (auto _ : state) {
    auto request = anthropic::request_from_body(body.root());
    PooledString out;
    openai::upstream_body(*request, "gpt-x", true, out);
    benchmark::DoNotOptimize(out);
  }
}

// An Anthropic upstream stream of `events` events: mostly text deltas, with
// a tool call every 500 events.
std::string anthropic_stream(int events) {
  std::string body =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\","
      "\"role\":\"assistant\",\"content\":[],\"model\":\"claude-x\",\"usage\":{\"input_tokens\":1200,"
      "\"output_tokens\":1}}}\n\n";
  // `index` numbers the content blocks, text and tool alike; `written` is the progress towards
  // `events` and starts at 1 for message_start. The first tool call comes at written = 499: text
  // block 0 is closed, the tool takes index 1, and the next text block opens as 2.
  int index = 0, written = 1;
  bool text_open = false;
  while (written < events - 2) {
    if (written % 500 == 499) {
      // Blocks in this format follow one another, so an open text block must end before the tool's
      // block starts. The index moves on only if there was a block to close.
      if (text_open) body += fmt::format("event: content_block_stop\ndata: {{\"type\":\"content_block_stop\",\"index\":{}}}\n\n", index++);
      text_open = false;
      // Doubled braces are fmt's escape for a literal brace; only the single pairs take the
      // arguments. The tool's whole input arrives in one delta.
      body += fmt::format(
          "event: content_block_start\ndata: {{\"type\":\"content_block_start\",\"index\":{},\"content_block\":"
          "{{\"type\":\"tool_use\",\"id\":\"toolu_{}\",\"name\":\"weather\",\"input\":{{}}}}}}\n\n"
          "event: content_block_delta\ndata: {{\"type\":\"content_block_delta\",\"index\":{},\"delta\":"
          "{{\"type\":\"input_json_delta\",\"partial_json\":\"{{\\\"city\\\": \\\"Paris\\\"}}\"}}}}\n\n"
          "event: content_block_stop\ndata: {{\"type\":\"content_block_stop\",\"index\":{}}}\n\n",
          index, written, index, index);
      ++index;
      // The start, the delta and the stop just written.
      written += 3;
      continue;
    }
    // A text block is opened only when a delta needs it, so text after a tool call gets a block of
    // its own.
    if (!text_open) {
      body += fmt::format(
          "event: content_block_start\ndata: {{\"type\":\"content_block_start\",\"index\":{},\"content_block\":"
          "{{\"type\":\"text\",\"text\":\"\"}}}}\n\n",
          index);
      text_open = true;
      ++written;
    }
    body += fmt::format(
        "event: content_block_delta\ndata: {{\"type\":\"content_block_delta\",\"index\":{},\"delta\":"
        "{{\"type\":\"text_delta\",\"text\":\"token {} \"}}}}\n\n",
        index, written);
    ++written;
  }
  // These are the two closing events that the loop's `events - 2` leaves room for.
  body +=
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
      "\"usage\":{\"output_tokens\":9000}}\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return body;
}

// The same answer as an OpenAI-compatible upstream streams it.
std::string openai_stream(int events) {
  std::string body;
  // Each pass writes one chunk; the last two events are the finishing chunk and [DONE].
  for (int i = 0; i < events - 2; ++i) {
    if (i % 500 == 499) {
      // Calls are numbered by their own index, apart from the text: i = 499 gives index 0 and
      // call_499, i = 999 gives index 1 and call_999. Name and arguments come complete in one
      // chunk.
      body += fmt::format(
          "data: {{\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"gpt-x\",\"choices\":"
          "[{{\"index\":0,\"delta\":{{\"tool_calls\":[{{\"index\":{},\"id\":\"call_{}\",\"type\":\"function\","
          "\"function\":{{\"name\":\"weather\",\"arguments\":\"{{\\\"city\\\": \\\"Paris\\\"}}\"}}}}]}},"
          "\"finish_reason\":null}}]}}\n\n",
          i / 500, i);
      continue;
    }
    body += fmt::format(
        "data: {{\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"gpt-x\",\"choices\":"
        "[{{\"index\":0,\"delta\":{{\"content\":\"token {} \"}},\"finish_reason\":null}}]}}\n\n",
        i);
  }
  // The finish reason and the usage share one chunk. The [DONE] line that ends the stream is not
  // JSON.
  body +=
      "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"gpt-x\",\"choices\":"
      "[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}],\"usage\":{\"prompt_tokens\":1200,"
      "\"completion_tokens\":9000}}\n\ndata: [DONE]\n\n";
  return body;
}

// The two flags pick the generated input and the output format, so one body of code measures all
// four pairings. Building the input is not timed.
void translate_stream(benchmark::State& state, bool upstream_is_anthropic, bool client_is_anthropic) {
  constexpr int kEvents = 10000;
  const std::string body = upstream_is_anthropic ? anthropic_stream(kEvents) : openai_stream(kEvents);
  // Upstream bodies arrive in network-sized pieces that cut events anywhere.
  constexpr std::size_t kChunk = 1400;
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    // One translator serves one stream: it gets the pieces in order, then a single finish, so each
    // iteration needs a new one. The callback returns a fixed call id, which keeps id generation
    // out of the cost.
    StreamTranslator translator(upstream_is_anthropic, client_is_anthropic, ResponseMeta{"req-1", "model", 1},
                                true, [] { return std::string("call_x"); });
    // Reset on each iteration, so it ends as the output size of one pass rather than a running
    // total.
    out_bytes = 0;
    std::string out;
    // substr shortens the last piece to what is left: 3000 bytes would be fed as 1400, 1400 and
    // 200.
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
      // Emptied before each feed so that out.size() counts only what this piece produced.
      out.clear();
      if (translator.feed(std::string_view(body).substr(at, kChunk), out)) state.SkipWithError("feed failed");
      out_bytes += out.size();
    }
    out.clear();
    // As with feed, a result that tests true means failure; here it also carries the message.
    if (auto e = translator.finish(out)) state.SkipWithError(e->message.c_str());
    out_bytes += out.size();
    benchmark::DoNotOptimize(out_bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  // Credits 10,000 events to each iteration: a pass of 20 ms reports 500,000 events per second.
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(kEvents), benchmark::Counter::kIsIterationInvariantRate);
}

// The first flag is the upstream's format, the second the client's. Swapping them still compiles
// but measures the opposite direction.
void BM_Stream10kAnthropicToOpenAi(benchmark::State& state) { translate_stream(state, true, false); }
void BM_Stream10kOpenAiToAnthropic(benchmark::State& state) { translate_stream(state, false, true); }
void BM_Stream10kAnthropicToAnthropic(benchmark::State& state) { translate_stream(state, true, true); }
void BM_Stream10kOpenAiToOpenAi(benchmark::State& state) { translate_stream(state, false, false); }

BENCHMARK(BM_TranslateRequest100KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranslateRequest8KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecOnlyRequest100KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stream10kAnthropicToOpenAi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream10kOpenAiToAnthropic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream10kAnthropicToAnthropic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream10kOpenAiToOpenAi)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessik::local_router::codec
