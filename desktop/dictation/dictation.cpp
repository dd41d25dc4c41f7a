#include "desktop/dictation/dictation.h"

#include "desktop/words/words.h"
#include "support/text.h"

namespace tessik::desktop::dictation {

std::string_view text(State state) {
  switch (state) {
    case State::Listening:
      return "listening";
    case State::Transcribing:
      return "transcribing";
    case State::Cleaning:
      return "cleaning";
    case State::Done:
      return "done";
    case State::Error:
      return "error";
    case State::Cancelled:
      return "cancelled";
  }
  return "error";
}

nlohmann::ordered_json to_json(const SettingsView& view) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["settings"] = tessik::dictation::to_json(view.settings);
  out["hotkeyError"] = view.hotkey_error ? nlohmann::ordered_json(*view.hotkey_error) : nlohmann::ordered_json();
  return out;
}

Dictation::Dictation(Services services, std::filesystem::path settings_path, DictationSettings settings,
                     std::optional<std::string> hotkey_error)
    : services_(std::move(services)),
      settings_path_(std::move(settings_path)),
      settings_(std::move(settings)),
      hotkey_error_(std::move(hotkey_error)) {}

Dictation::~Dictation() {
  std::optional<Active> taken;
  {
    std::lock_guard lock(active_mutex_);
    taken = std::exchange(active_, std::nullopt);
  }
  if (taken) taken->stop->store(true);
  // `taken` goes here, with no lock held: its meter's last pass may still be
  // waiting for `active_mutex_`.
}

void Dictation::emit_state(const std::string& id, Mode mode, State state, std::optional<std::string> message) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["id"] = id;
  payload["mode"] = text(mode);
  payload["state"] = text(state);
  // Shown on the heads-up strip and the main page: a person reads it.
  if (message) payload["message"] = words::for_person(*message);
  services_.emit(kStateEvent, payload);

  switch (state) {
    case State::Listening: {
      {
        std::lock_guard lock(hud_mutex_);
        ++hud_generation_;
        hud_owner_ = id;
      }
      services_.show_hud();
      break;
    }
    case State::Done:
    case State::Cancelled:
      if (std::lock_guard lock(hud_mutex_); hud_owner_ != id) break;
      services_.hide_hud();
      break;
    case State::Error: {
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(hud_mutex_);
        if (id.empty()) {
          // A press that could not begin: the strip comes up to say why,
          // then goes like any other error.
          generation = ++hud_generation_;
          hud_owner_.clear();
        } else {
          // An older dictation's error must not hide a newer one's.
          if (hud_owner_ != id) break;
          generation = hud_generation_;
        }
      }
      if (id.empty()) services_.show_hud();
      services_.after_hud_delay([this, generation] {
        {
          std::lock_guard lock(hud_mutex_);
          if (hud_generation_ != generation) return;
        }
        services_.hide_hud();
      });
      break;
    }
    case State::Transcribing:
    case State::Cleaning:
      break;
  }
}

void Dictation::resume_voice(bool flagged) {
  if (flagged && services_.resume_listening) (void)services_.resume_listening();
}

std::vector<Dictation::Expired> Dictation::drop_expired_locked() {
  std::vector<Expired> expired;
  const std::uint64_t now = services_.monotonic->now_ms();
  for (auto it = pending_.begin(); it != pending_.end();) {
    const std::uint64_t age_ms = now > it->second.created_ms ? now - it->second.created_ms : 0;
    if (age_ms / 1000 >= kPendingLifetimeSeconds) {
      expired.push_back({it->first, it->second.resume_voice});
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

// An expired dictation ends like any other: voice listens again and its
// heads-up window goes, unless a newer dictation shows it.
void Dictation::after_expiry(const std::vector<Expired>& expired) {
  for (const auto& e : expired) {
    resume_voice(e.resume_voice);
    bool shown = false;
    {
      std::lock_guard lock(hud_mutex_);
      shown = hud_owner_ == e.id;
      if (shown) hud_owner_.clear();
    }
    if (shown) services_.hide_hud();
  }
}

void Dictation::store_pending(const std::string& id, Pending pending) {
  std::vector<Expired> expired;
  {
    std::lock_guard lock(pending_mutex_);
    expired = drop_expired_locked();
    pending_.insert_or_assign(id, std::move(pending));
  }
  after_expiry(expired);
}

Result<Pending> Dictation::take_pending(const std::string& id) {
  std::optional<Pending> taken;
  std::vector<Expired> expired;
  {
    std::lock_guard lock(pending_mutex_);
    expired = drop_expired_locked();
    if (auto it = pending_.find(id); it != pending_.end()) {
      taken = std::move(it->second);
      pending_.erase(it);
    }
  }
  after_expiry(expired);
  if (!taken) return Error{std::string(kExpiredOrInserted)};
  return std::move(*taken);
}

void Dictation::fail(const std::string& id, Mode mode, std::string_view message) {
  if (auto pending = take_pending(id)) resume_voice(pending->resume_voice);
  emit_state(id, mode, State::Error, std::string(support::take_chars(message, kFailMessageChars)));
}

std::size_t Dictation::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

bool Dictation::recording() const {
  std::lock_guard lock(active_mutex_);
  return active_.has_value();
}

}  // namespace tessik::desktop::dictation
