#include "stream_harness.h"

#include <gtest/gtest.h>

#include "local_router/codec/client_errors.h"
#include "local_router/codec/stream_translator.h"
#include "neutral_json.h"

namespace tessik::local_router::codec::test {

ResponseMeta fixture_meta() { return ResponseMeta{"req-1", "up-model", 1700000000}; }

StreamRun run_translator(bool upstream_is_anthropic, bool client_is_anthropic, bool include_usage,
                         const std::vector<std::string_view>& chunks) {
  auto counter = std::make_shared<int>(0);
  StreamTranslator translator(upstream_is_anthropic, client_is_anthropic, fixture_meta(), include_usage,
                              [counter] { return counting_call_ids_next(*counter); });
  StreamRun run;
  for (const auto chunk : chunks) {
    const std::size_t before = run.output.size();
    run.error = translator.feed(chunk, run.output);
    if (run.error) {
      EXPECT_EQ(run.output.size(), before) << "a failing chunk wrote frames";
      return run;
    }
  }
  run.error = translator.finish(run.output);
  if (run.error) return run;
  run.result = translator.result();
  return run;
}

std::vector<std::string_view> event_chunks(std::string_view body) {
  std::vector<std::string_view> chunks;
  std::size_t start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const bool blank = (body.substr(i, 2) == "\n\n") || (body.substr(i, 4) == "\r\n\r\n");
    if (!blank) continue;
    const std::size_t end = i + (body[i] == '\n' ? 2 : 4);
    chunks.push_back(body.substr(start, end - start));
    start = end;
    i = end - 1;
  }
  if (start < body.size()) chunks.push_back(body.substr(start));
  return chunks;
}

std::string client_view(const StreamRun& run, bool client_is_anthropic) {
  if (run.error && run.output.empty()) return {};
  std::string view = run.output;
  if (run.error) view += interrupted_stream_frame(client_is_anthropic);
  return view;
}

}  // namespace tessik::local_router::codec::test
