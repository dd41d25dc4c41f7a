// The final text pasted into the application that had focus.
#include <fmt/format.h>

#include "desktop/dictation/dictation.h"
#include "desktop/dictation/typing_stop.h"
#include "dictation/paste/paste_lock.h"
#include "support/text.h"

namespace tessik::desktop::dictation {

Status Dictation::insert(const std::string& id, Mode mode, const std::string& text) {
  auto pending = take_pending(id);
  if (!pending) return std::move(pending).take_error();
  resume_voice(pending->resume_voice);
  // The heads-up window goes before anything is pasted.
  {
    std::unique_lock lock(hud_mutex_);
    const bool shown = hud_owner_ == id;
    lock.unlock();
    if (shown) services_.hide_hud();
  }
  const std::size_t chars = support::count_chars(text);

  Status outcome;
  {
    std::lock_guard paste(tessik::dictation::paste_lock());
    // What stops the text if it is typed key by key; a cancel from now on
    // reaches this paste, the one that holds the lock.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard lock(typing_mutex_);
      typing_cancelled_ = cancelled;
    }
    const auto stop = typing_stop(cancelled, services_.kill_switch_since ? services_.kill_switch_since() : nullptr);
    if (pending->target) outcome = services_.apps->refocus(*pending->target);
    if (outcome && !text.empty()) {
      if (chars > tessik::dictation::kMaxPasteChars)
        outcome = tessik::fail("text is longer than {} characters", tessik::dictation::kMaxPasteChars);
      else
        outcome = services_.apps->paste_text(text, stop);
    }
    std::lock_guard lock(typing_mutex_);
    typing_cancelled_.reset();
  }

  const std::string app_name = pending->target ? pending->target->name : std::string("the front app");
  const std::string detail = outcome ? fmt::format("pasted {} characters into {}", chars, app_name)
                                     : fmt::format("paste into {} failed: {}", app_name, outcome.error());
  if (services_.record_paste) services_.record_paste(id, outcome.ok(), detail);
  if (outcome)
    emit_state(id, mode, State::Done, std::nullopt);
  else
    emit_state(id, mode, State::Error, outcome.error());
  return outcome;
}

}  // namespace tessik::desktop::dictation
