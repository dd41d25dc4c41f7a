/*
 * Feeds the SSE parser hand-cut chunks and checks the payloads and errors that come out. The parse
 * helper pushes the chunks in order, empties the payload buffer after each success and finally
 * calls end, which delivers an event still waiting for its blank line. The tests cover line
 * endings, field syntax and splits between chunks, then the limits on one line and on one event.
 */
#include "local_router/codec/sse_parser.h"

#include <gtest/gtest.h>

#include "local_router/codec/stream_limits.h"

namespace tessik::local_router::codec {
namespace {

struct Parsed {
  std::vector<std::string> payloads;
  std::optional<DecodeError> error;
};

// The payloads of each chunk are taken out before the next chunk, as the
// translator takes them.
Parsed parse(const std::vector<std::string>& chunks) {
  SseParser parser;
  Parsed out;
  Payloads payloads;
  const auto take = [&] {
    for (std::size_t i = 0; i < payloads.size(); ++i) out.payloads.emplace_back(payloads[i]);
    payloads.clear();
  };
  for (const auto& chunk : chunks) {
    // Returns before take, so payloads cut from the failing chunk are not reported, while those of
    // earlier chunks stay in the result.
    if ((out.error = parser.push(chunk, payloads))) return out;
    take();
  }
  out.error = parser.end(payloads);
  take();
  return out;
}

TEST(SseParser, CutsEventsIntoPayloads) {
  // In the split CRLF case the "\n" opening the second chunk belongs to the "\r" before it. Taken
  // as a line ending of its own it would be a blank line, and the event would break into "a" and
  // "b" instead of "a\nb".
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> payloads;
  } cases[] = {
      {"one space after the colon is dropped", {"data: a\n\n"}, {"a"}},
      {"no space after the colon", {"data:a\n\n"}, {"a"}},
      {"a second space stays", {"data:  a\n\n"}, {" a"}},
      {"the bare word data", {"data\n\n"}, {""}},
      {"data lines of one event joined", {"data: a\ndata: b\n\n"}, {"a\nb"}},
      {"other fields and comments ignored", {"event: x\nid: 1\nretry: 5\n: note\ndatax: no\ndata: a\n\n"}, {"a"}},
      {"blank lines without data", {"\n\n\ndata: a\n\n\n\n"}, {"a"}},
      {"CR line endings", {"data: a\rdata: b\r\rdata: c\r\r"}, {"a\nb", "c"}},
      {"CRLF split between chunks is one ending", {"data: a\r", "\ndata: b\r\n\r", "\n"}, {"a\nb"}},
      {"half an event waits for the rest", {"da", "ta: a", "\n", "\n"}, {"a"}},
      {"an unterminated last event is delivered at the end", {"data: a\n\ndata: b"}, {"a", "b"}},
      {"a last line ending in a lone CR", {"data: a\r"}, {"a"}},
      {"invalid UTF-8 becomes a replacement character", {"data: a\xff\xfe\n\n"}, {"a\xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = parse(c.chunks);
    EXPECT_FALSE(out.error.has_value());
    EXPECT_EQ(out.payloads, c.payloads);
  }
}

TEST(SseParser, LineAtTheLimitIsKeptAndOneByteMoreFails) {
  // The limit covers the whole line, so the six bytes of "data: " are taken off the payload.
  const std::string at_limit = "data: " + std::string(kMaxStreamLineBytes - 6, 'x');
  auto out = parse({at_limit + "\n\n"});
  ASSERT_FALSE(out.error.has_value());
  ASSERT_EQ(out.payloads.size(), 1u);
  EXPECT_EQ(out.payloads[0].size(), kMaxStreamLineBytes - 6);

  // A line waiting for the "\n" of its "\r\n" is still at the limit.
  out = parse({at_limit + "\r", "\n\n"});
  EXPECT_FALSE(out.error.has_value());

  // Over the limit: an error, whether the line arrives whole or grows
  // piece by piece, never a line dropped in silence.
  const std::string over = at_limit + "y";
  for (const auto& chunks : {std::vector<std::string>{over + "\n\n"}, std::vector<std::string>{over, "\n\n"},
                             std::vector<std::string>{at_limit, "y"}}) {
    out = parse(chunks);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(*out.error, line_too_long());
    EXPECT_TRUE(out.payloads.empty());
  }
}

TEST(SseParser, EventOverItsLimitFails) {
  // Each line carries half the event limit, so it takes both to exceed it: joined by a newline
  // they are one byte over when the limit is even. Half the event limit plus the prefix has to fit
  // within kMaxStreamLineBytes, or the line error would come first.
  const std::string line = "data: " + std::string(kMaxStreamEventBytes / 2, 'x') + "\n";
  const auto out = parse({line, line, "\n"});
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(*out.error, event_too_large());
}

}  // namespace
}  // namespace tessik::local_router::codec
