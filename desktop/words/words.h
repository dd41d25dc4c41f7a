// How this computer words the texts a person reads. The application's own
// sentences, and the core's sentences that only a person reads, name macOS
// things (the Mac, the Command key, System Settings, the Keychain); each is
// said here the way it is true on Linux with X11, in one table, applied
// where a text leaves for a person: the tray menu and its label, the
// heads-up strip's messages, the permission screen's details.
//
// The pages hold the same rows in their own table (web/src/shared/words.ts),
// which a test of theirs compares with this one.
//
// Texts that programs read never pass through here: command and event
// names, JSON keys, file names, audit lines, wire formats, and the replies
// tools give the cloud or a model keep their own wording.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessik::desktop::words {

struct Replacement {
  std::string_view from;
  std::string_view to;
};

// Tried in this order at each position of a text: a longer phrase comes
// before any shorter one it contains.
std::span<const Replacement> table();

// The text as a person on this computer should read it. A replacement that
// begins a sentence begins with a capital letter ("Mac actions are paused."
// becomes "Actions on this computer are paused.").
std::string for_person(std::string_view text);

}  // namespace tessik::desktop::words
