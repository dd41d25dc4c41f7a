#include "voice/run_id.h"

#include "support/text.h"

namespace tessik::voice {

Status validate_run_id(std::string_view run_id) {
  // Ids come from the pages and end up in audit lines and comparisons, so a
  // byte that is not UTF-8 is refused like an unprintable character.
  const bool fits = !run_id.empty() && run_id.size() <= kMaxRunIdBytes && support::is_utf8(run_id) &&
                    !support::trim_unicode(run_id).empty() && !support::has_control_char(run_id);
  if (!fits) return fail("runId must be 1-100 printable characters");
  return {};
}

}  // namespace tessik::voice
