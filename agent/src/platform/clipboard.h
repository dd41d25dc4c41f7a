// The system clipboard: its text for the clipboard tools, and for dictation
// a copy of everything it holds, put back after a paste. On Linux the X11
// CLIPBOARD selection, owned by this process itself
// (platform/linux/x11_clipboard.h); tests use their own implementation and
// need no display.
//
// Every call blocks its thread until the display has answered (reading waits
// for the clipboard's owner, at most the time limit given); async callers run
// them on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace tessik::platform {

enum class ClipboardFailure {
  NoDisplay,  // the display cannot be reached
  TimedOut,   // the owner did not answer within the time limit
  NotTaken,   // the display refused to make us the owner
};

struct ClipboardError {
  ClipboardFailure failure;
  std::string detail;  // a sentence naming what went wrong
};

template <class T>
using ClipboardResult = support::Result<T, ClipboardError>;

// The selections a program can read: the clipboard, and on X11 the text
// selected last in any application (PRIMARY).
enum class Selection { Clipboard, Primary };

// One format of the clipboard's contents as its owner offered it: the
// format's name ("UTF8_STRING", "image/png"), the type the owner answered
// with, its item size in bits (8, 16 or 32) and the items in host order.
struct ClipboardFormat {
  std::string target;
  std::string type;
  int format = 8;
  std::string data;

  bool operator==(const ClipboardFormat&) const = default;
};

// The clipboard's contents at one moment; no formats: nobody offered any.
// `left_out` says what could not be read in full (a format too large, an
// owner that did not answer in time): putting such a snapshot back would
// lose it, so a caller that must give the clipboard back as it was does not
// take the clipboard then.
struct ClipboardSnapshot {
  std::vector<ClipboardFormat> formats;
  std::string left_out;  // empty when every format was read
  bool empty() const { return formats.empty(); }
  bool complete() const { return left_out.empty(); }
};

// Each write takes the clipboard under a new number, so a caller can tell
// whether what it put there is still what the clipboard holds.
using ClipboardOffer = std::uint64_t;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The selection's text as its owner gave it (bytes that may not be valid
  // UTF-8), or no value when it holds no text at all (nobody owns it, or
  // only a picture).
  virtual ClipboardResult<std::optional<std::string>> read_text(Selection which,
                                                                std::chrono::milliseconds time_limit) = 0;
  // Takes the clipboard and offers this UTF-8 text in the usual text formats.
  virtual ClipboardResult<ClipboardOffer> write_text(std::string text) = 0;

  // Every format the clipboard's owner offers, each read within its own time
  // limit and size cap. A format the owner refuses to give is no loss and
  // is left out; one that cannot be read in full makes the snapshot
  // incomplete.
  virtual ClipboardResult<ClipboardSnapshot> snapshot() = 0;
  // Puts a snapshot back: takes the clipboard and offers its formats again;
  // an empty snapshot leaves the clipboard empty. With `only_over`, nothing
  // happens unless that offer is still what the clipboard holds (another
  // program's later writing stays). Whether the snapshot was put back.
  virtual ClipboardResult<bool> restore(const ClipboardSnapshot& snapshot, std::optional<ClipboardOffer> only_over) = 0;

  // Whether this offer is still what the clipboard holds.
  virtual bool holds(ClipboardOffer offer) = 0;
  // How often the clipboard has changed hands since this object started
  // watching it (any program's writing, ours included).
  virtual std::uint64_t change_count() = 0;
  // The process whose window owns the selection, when its windows name it.
  virtual std::optional<std::int32_t> owner_pid(Selection which) = 0;
};

}  // namespace tessik::platform
