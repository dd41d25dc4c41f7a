// Bounds on what one upstream answer may make the router hold. Whatever an
// upstream sends, no buffer grows past these; passing one fails the answer
// with a DecodeError rather than dropping anything in silence.
#pragma once

#include <cstddef>

#include "local_router/codec/neutral.h"

namespace tessik::local_router::codec {

// One line of the event stream, without its line ending.
inline constexpr std::size_t kMaxStreamLineBytes = 4 * 1024 * 1024;
// The joined data lines of one event.
inline constexpr std::size_t kMaxStreamEventBytes = 4 * 1024 * 1024;
// Answer text and tool-call arguments that a decoder gathers for the final
// result; the same size as the largest whole upstream reply the router reads.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;
// Content blocks or tool calls of one answer.
inline constexpr std::size_t kMaxAnswerParts = 10000;

DecodeError line_too_long();
DecodeError event_too_large();
DecodeError answer_too_large();

// Counts the bytes and parts a decoder keeps for the final result.
class AnswerBudget {
 public:
  // False once the answer's gathered bytes pass kMaxAnswerBytes.
  [[nodiscard]] bool add_bytes(std::size_t bytes) {
    used_bytes_ += bytes;
    return used_bytes_ <= kMaxAnswerBytes;
  }
  // False once the answer's parts pass kMaxAnswerParts.
  [[nodiscard]] bool add_part() { return ++parts_ <= kMaxAnswerParts; }

 private:
  std::size_t used_bytes_ = 0;
  std::size_t parts_ = 0;
};

}  // namespace tessik::local_router::codec
