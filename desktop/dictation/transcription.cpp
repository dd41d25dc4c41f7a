// A pending dictation's text: recognized here, or brought back by the pages
// from the cloud.
#include <utility>

#include "desktop/dictation/dictation.h"
#include "support/text.h"

namespace tessik::desktop::dictation {

namespace {

// Reads the entry by reference, so both callers build the payload while holding pending_mutex_.
nlohmann::ordered_json transcript_payload(const std::string& id, const Pending& p, const std::string& text,
                                          std::uint64_t stt_ms) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  // Qualified because the parameter `text` hides the function of that name.
  out["mode"] = dictation::text(p.mode);
  out["text"] = text;
  out["selection"] = p.selection ? nlohmann::ordered_json(*p.selection) : nlohmann::ordered_json();
  // A missing key becomes null, but a missing target gives an empty name.
  out["appKey"] = p.target && p.target->key ? nlohmann::ordered_json(*p.target->key) : nlohmann::ordered_json();
  out["appName"] = p.target ? p.target->name : std::string();
  out["durationMs"] = p.duration_ms;
  out["sttMs"] = stt_ms;
  out["truncated"] = p.truncated;
  return out;
}

}  // namespace

// Claims the samples under the lock, recognizes them without it, then looks the id up again, since
// the entry may have gone meanwhile. Blocks for the whole recognition.
void Dictation::transcribe_pending(const std::string& id, bool whisper) {
  std::vector<float> samples;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(id);
    // Taken meanwhile, or already being recognized.
    if (it == pending_.end() || !it->second.samples) return;
    samples = std::move(*it->second.samples);
    // A moved-from optional still holds a value; the reset is what makes a second call for this id
    // return early. The entry itself stays pending.
    it->second.samples.reset();
  }
  const std::uint64_t started = services_.monotonic->now_ms();
  auto recognized = services_.transcribe(std::move(samples), whisper);
  const std::uint64_t stt_ms = services_.monotonic->now_ms() - started;

  const std::string text = recognized ? std::string(support::trim_unicode(*recognized)) : std::string();
  if (recognized && !text.empty()) {
    nlohmann::ordered_json payload;
    Mode mode = Mode::Dictate;
    {
      std::lock_guard lock(pending_mutex_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return;  // failed or expired meanwhile: the text is dropped
      payload = transcript_payload(id, it->second, text, stt_ms);
      mode = it->second.mode;
    }
    // Emitted after the lock is released, with the state ahead of the transcript. The entry is
    // left in place on success.
    emit_state(id, mode, State::Cleaning, std::nullopt);
    services_.emit(kTranscriptEvent, payload);
    return;
  }
  // Failure and silence end the dictation here. If the entry is already gone, nothing more is
  // done, so listening is not resumed and no state is emitted from here.
  auto pending = take_pending(id);
  if (!pending) return;
  resume_voice(pending->resume_voice);
  if (!recognized)
    emit_state(id, pending->mode, State::Error, recognized.error());
  else
    emit_state(id, pending->mode, State::Cancelled, "No speech was heard.");
}

// Takes text recognized elsewhere for an entry still pending, and sends it on as
// transcribe_pending does. An unknown id is an error to the caller.
Status Dictation::cloud_transcript(const std::string& id, const std::string& text, std::uint64_t stt_ms) {
  nlohmann::ordered_json payload;
  Mode mode = Mode::Dictate;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return Error{std::string(kExpiredOrInserted)};
    // From here on only the cloud's text counts.
    it->second.samples.reset();
    payload = transcript_payload(id, it->second, text, stt_ms);
    mode = it->second.mode;
  }
  // Trimming only tests for emptiness; the payload carries the text as given. Silence is reported
  // through fail(), and the call itself still succeeds.
  if (support::trim_unicode(text).empty()) {
    fail(id, mode, "No speech was heard.");
    return {};
  }
  emit_state(id, mode, State::Cleaning, std::nullopt);
  services_.emit(kTranscriptEvent, payload);
  return {};
}

}  // namespace tessik::desktop::dictation
