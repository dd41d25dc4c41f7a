/*
 * Turns a neutral stop reason into the word each of the two formats uses for it. EndTurn leaves
 * each switch by break, so the return after it also serves a value outside the enumerators.
 */
#include "local_router/codec/neutral.h"

namespace tessik::local_router::codec {

std::string_view anthropic_stop_name(StopReason reason) {
  switch (reason) {
    case StopReason::ToolUse:
      return "tool_use";
    case StopReason::MaxTokens:
      return "max_tokens";
    case StopReason::Refusal:
      return "refusal";
    case StopReason::EndTurn:
      break;
  }
  return "end_turn";
}

std::string_view openai_finish_name(StopReason reason) {
  switch (reason) {
    case StopReason::ToolUse:
      return "tool_calls";
    case StopReason::MaxTokens:
      return "length";
    case StopReason::Refusal:
      return "content_filter";
    case StopReason::EndTurn:
      break;
  }
  return "stop";
}

}  // namespace tessik::local_router::codec
