#include "desktop/words/words.h"

#include <array>

namespace tessik::desktop::words {

namespace {

// Whole sentences first, then phrases, then single words and key glyphs.
constexpr std::array<Replacement, 33> kTable{{
    // The privacy permissions: where macOS names a settings pane, what a
    // person can do here instead.
    {"not granted; enable in System Settings > Privacy & Security > Accessibility",
     "the accessibility bus does not answer: install the package at-spi2-core, then sign out and back in"},
    {"not granted; enable in System Settings > Privacy & Security > Screen Recording",
     "the screen cannot be read: start Tessik in an X11 session (Wayland is not supported)"},
    {"not granted; enable in System Settings > Privacy & Security > Microphone",
     "the sound server refuses to record for this user: check its settings and your desktop's sound settings"},
    {"Allow it in System Settings > Privacy & Security > Microphone.",
     "Allow it in your desktop's sound settings and make sure the sound server accepts this user."},
    {"Allow Tessik in System Settings > Privacy & Security > Microphone",
     "Make sure the sound server lets Tessik record (see your desktop's sound settings)"},
    // The sound server's default input is the monitor of an output when no
    // microphone is plugged in: say where one is chosen.
    {"No microphone is available.",
     "No microphone is available: connect one, or choose it as the input in your sound settings."},
    // No sound server to ask at all.
    {"microphone error: The requested audio host is not available. The subsystem or daemon may not be installed or "
     "running.",
     "No sound server answers: start PulseAudio (or PipeWire's PulseAudio server), then try again."},
    // A speech model the voice engine or dictation needs and does not have:
    // which one, and where it is downloaded.
    {"model silero-vad is not downloaded",
     "the voice-activity model (Silero) is not downloaded yet: download it in Settings > Voice"},
    {"model whisper-base.en is not downloaded",
     "the speech recognition model (Whisper base.en) is not downloaded yet: download it in Settings > Voice"},
    {"model whisper-small.en is not downloaded",
     "the speech recognition model (Whisper small.en) is not downloaded yet: download it in Settings > Voice"},
    {"model whisper-base is not downloaded",
     "the speech recognition model (Whisper base) is not downloaded yet: download it in Settings > Voice"},
    {"model whisper-small is not downloaded",
     "the speech recognition model (Whisper small) is not downloaded yet: download it in Settings > Voice"},
    {"model whisper-turbo is not downloaded",
     "the speech recognition model (Whisper turbo) is not downloaded yet: download it in Settings > Voice"},
    {"model kokoro-int8-multi-lang-v1_0 is not downloaded",
     "the voice model (Kokoro) is not downloaded yet: download it in Settings > Voice"},
    {"denied in System Settings > Privacy & Security", "denied in your desktop's privacy settings"},
    {"System Settings > Privacy & Security", "your desktop's privacy settings"},
    {"System Settings", "your desktop's settings"},
    {"EventKit is not available",
     "this computer has no macOS calendar store (EventKit): nothing to allow here, and the calendar and reminder "
     "tools cannot work on Linux"},
    // The computer itself.
    {"Mac actions", "actions on this computer"},
    {"this Mac", "this computer"},
    {"This Mac", "This computer"},
    {"your Mac", "your computer"},
    {"my Mac", "my computer"},
    {"My Mac", "My computer"},
    {"the Mac", "this computer"},
    // Where secrets are kept.
    {"macOS Keychain", "keyring"},
    {"Keychain", "keyring"},
    // Keys: Command is Control here.
    {"⌘⇧Space", "Ctrl+Shift+Space"},
    {"⌘⇧Esc", "Ctrl+Shift+Escape"},
    {"⌃⌥Space", "Ctrl+Alt+Space"},
    {"press Command", "press Ctrl"},
    {"⌘", "Ctrl+"},
    {"⇧", "Shift+"},
}};

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A phrase that begins or ends with a letter matches only as whole words:
// "the Mac" is not the start of "the Machine".
bool matches_at(std::string_view text, std::size_t at, std::string_view phrase) {
  if (!text.substr(at).starts_with(phrase)) return false;
  if (word_char(phrase.front()) && at > 0 && word_char(text[at - 1])) return false;
  const std::size_t end = at + phrase.size();
  if (word_char(phrase.back()) && end < text.size() && word_char(text[end])) return false;
  return true;
}

// Whether a sentence begins at `at`: nothing but blanks before it, or
// blanks after a full stop, question mark or exclamation mark.
bool starts_sentence(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\n' || text[i - 1] == '\t')) --i;
  if (i == 0) return true;
  const char before = text[i - 1];
  return i < at && (before == '.' || before == '?' || before == '!');
}

}  // namespace

std::span<const Replacement> table() { return kTable; }

std::string for_person(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    bool replaced = false;
    for (const auto& row : kTable) {
      if (matches_at(text, at, row.from)) {
        // A replacement that begins a sentence begins with a capital letter.
        const std::size_t first = out.size();
        out += row.to;
        if (starts_sentence(text, at) && out[first] >= 'a' && out[first] <= 'z') out[first] = out[first] - 'a' + 'A';
        at += row.from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

}  // namespace tessik::desktop::words
