/*
 * Holds the checks and locking of the mailbox. Text length and summary size are checked before a
 * lock is taken, and a refused value leaves the stored one untouched.
 */
#include "desktop/assistant/panel_channel.h"

#include <exception>
#include <string>
#include <utility>

#include "support/text.h"

namespace tessik::desktop::assistant {

Status queue_command(PanelChannel& channel, PanelCommand command) {
  if (command.kind == PanelKind::Send) {
    command.text = std::string(support::trim_unicode(command.text));
    // Counted after trimming, so blank text has length 0 and is refused, while outer spaces don't
    // use up the limit.
    const auto length = support::count_chars(command.text);
    if (length == 0 || length > kMaxSendChars) return fail("Type between 1 and {} characters.", kMaxSendChars);
  }
  std::lock_guard lock(channel.commands_mutex);
  // Checked under the same lock as the push; otherwise two callers could both take the last place.
  if (channel.commands.size() >= kMaxQueued) return fail("Tessik is busy; try again in a moment.");
  channel.commands.push_back(std::move(command));
  return {};
}

std::vector<PanelCommand> take_commands(PanelChannel& channel) {
  std::lock_guard lock(channel.commands_mutex);
  std::vector<PanelCommand> out(std::make_move_iterator(channel.commands.begin()),
                                std::make_move_iterator(channel.commands.end()));
  // Moving the elements out leaves emptied ones in the deque, so it must still be cleared.
  channel.commands.clear();
  return out;
}

Status set_summary(PanelChannel& channel, nlohmann::json value) {
  std::size_t size = 0;
  try {
    // dump throws on strings that are not valid UTF-8; that becomes an ordinary error.
    size = value.dump().size();
  } catch (const std::exception& e) {
    return fail("{}", e.what());
  }
  if (size > kMaxSummaryBytes) return fail("activity summary too large ({} bytes)", size);
  std::lock_guard lock(channel.summary_mutex);
  channel.summary = std::move(value);
  return {};
}

nlohmann::json summary(PanelChannel& channel) {
  std::lock_guard lock(channel.summary_mutex);
  return channel.summary.value_or(nullptr);
}

}  // namespace tessik::desktop::assistant
