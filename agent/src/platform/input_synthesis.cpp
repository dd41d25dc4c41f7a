/*
 * Builds the error for typing that ended early, mentioning Return only if the whole text went and
 * Return was due.
 */
#include "platform/input_synthesis.h"

namespace tessik::platform {

Error typing_stopped(std::size_t typed, std::size_t total, AfterText after, std::string_view why) {
  const bool before_return = after == AfterText::Return && typed >= total;
  return fail("typing stopped after {} of {} characters{}: {}", typed, total, before_return ? ", before Return" : "",
              why);
}

}  // namespace tessik::platform
