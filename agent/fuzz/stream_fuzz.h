// What every stream fuzz target checks: a translator never crashes, never
// lets its buffers run past the limits, gives the same frames however the
// body is cut, ends every successful OpenAI chunk stream with "[DONE]",
// writes every frame's data and every whole answer as the JSON library
// writes them, and agrees with the whole-answer assembly about whether the
// answer is usable.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json_fuzz.h"
#include "local_router/codec/complete_response.h"
#include "local_router/codec/stream_translator.h"

namespace tessik::local_router::codec::fuzz {

struct Run {
  std::string output;
  bool failed = false;
  DecodeError error;
};

inline Run translate(bool upstream_is_anthropic, bool client_is_anthropic, const std::vector<std::string_view>& chunks) {
  StreamTranslator translator(upstream_is_anthropic, client_is_anthropic, ResponseMeta{"req", "model", 1}, true,
                              [] { return std::string("call_fuzz"); });
  Run run;
  for (const auto chunk : chunks) {
    const std::size_t before = run.output.size();
    if (auto e = translator.feed(chunk, run.output)) {
      if (run.output.size() != before) std::abort();  // a failing chunk sends nothing
      run.failed = true;
      run.error = *e;
      return run;
    }
  }
  if (auto e = translator.finish(run.output)) {
    run.failed = true;
    run.error = *e;
    return run;
  }
  if (!translator.result()) std::abort();  // a finished stream always has its answer
  return run;
}

// The data of every frame, "[DONE]" aside.
inline void check_frames(std::string_view frames) {
  for (std::size_t at = frames.find("data: "); at != std::string_view::npos; at = frames.find("data: ", at)) {
    const std::size_t end = frames.find('\n', at);
    const std::string_view data = frames.substr(at + 6, end - at - 6);
    if (data != "[DONE]") check_written_as_the_library_writes(data);
    at = end;
  }
}

inline void check_stream(bool upstream_is_anthropic, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  // The first byte chooses where the body is cut; the rest is the body.
  const std::size_t cut_seed = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0, step = cut_seed % 17 + 1; at < body.size(); at += step, step = step * 7 % 23 + 1)
    pieces.push_back(body.substr(at, step));

  for (const bool client_is_anthropic : {true, false}) {
    const Run whole = translate(upstream_is_anthropic, client_is_anthropic, {body});
    const Run cut = translate(upstream_is_anthropic, client_is_anthropic, pieces);
    if (whole.failed != cut.failed) std::abort();
    if (whole.failed && !(whole.error == cut.error)) std::abort();
    if (!whole.failed && whole.output != cut.output) std::abort();
    if (!whole.failed && !client_is_anthropic && !whole.output.ends_with("data: [DONE]\n\n")) std::abort();
    check_frames(cut.output);

    PooledString answer;
    auto usage = complete_response(upstream_is_anthropic, client_is_anthropic, ResponseMeta{"req", "model", 1}, body,
                                   answer, [] { return std::string("call_fuzz"); });
    // A stream that decodes also assembles, unless its tool arguments are
    // unusable; a stream that fails also fails whole, with the same error.
    if (whole.failed && (usage.ok() || !(usage.error() == whole.error))) std::abort();
    if (usage.ok()) {
      check_written_as_the_library_writes(answer);
    } else if (!answer.empty()) {
      std::abort();
    }
  }
}

}  // namespace tessik::local_router::codec::fuzz
