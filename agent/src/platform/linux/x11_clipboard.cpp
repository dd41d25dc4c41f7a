/*
 * Reads, writes, saves and restores the X11 clipboard. Each operation but the pid lookup first
 * makes sure the one long-lived selection owner is running; writes and restores go to it, and the
 * offers and change count come from it. Reads open a short-lived connection of their own, ask the
 * server who owns the selection, list that owner's targets and convert the wanted ones. Empty or
 * unusable text comes back as no text, while a missing display or a silent owner is an error.
 */
#include "platform/linux/x11_clipboard.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/linux/x11_selection_owner.h"
#include "platform/linux/x11_selection_reader.h"
#include "support/text.h"

namespace tessik::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Targets that describe the selection or act on it rather than hold its
// contents; a snapshot leaves them out, and the owner answers the first two
// itself.
constexpr std::array<std::string_view, 7> kMetaTargets{"TARGETS",          "TIMESTAMP",       "MULTIPLE",    "DELETE",
                                                       "INSERT_SELECTION", "INSERT_PROPERTY", "SAVE_TARGETS"};

// Text targets read, best first.
constexpr std::array<std::string_view, 3> kTextTargets{"UTF8_STRING", "text/plain;charset=utf-8", "STRING"};

ClipboardError no_display(std::string detail) { return {ClipboardFailure::NoDisplay, std::move(detail)}; }

// One byte per character, because Latin-1 equals the first 256 code points: U+00E9 becomes the
// byte 0xE9, U+20AC becomes "?".
std::string latin1_from_utf8(std::string_view utf8) {
  std::string out;
  support::for_each_char(utf8, [&](char32_t c) { out += c <= 0xFF ? static_cast<char>(c) : '?'; });
  return out;
}

// The cast to unsigned matters where char is signed: the byte 0xE9 would otherwise turn negative
// and then into a huge code point. With it, 0xE9 comes out as the two bytes C3 A9.
std::string utf8_from_latin1(std::string_view latin1) {
  std::string out;
  for (const char c : latin1) support::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// Copies the name, since Xlib's string has to go back through XFree. None when the server knows no
// such atom.
std::optional<std::string> atom_name(x11::Connection& connection, Atom atom) {
  char* name = XGetAtomName(connection.display(), atom);
  if (!name) return std::nullopt;
  std::string text(name);
  XFree(name);
  return text;
}

}  // namespace

// The same UTF-8 bytes serve three targets. TEXT leaves the encoding to the owner, so its answer
// carries the type UTF8_STRING to tell the requestor what it got. Only STRING is converted, and
// may lose characters.
std::vector<ClipboardFormat> text_formats(std::string_view utf8) {
  std::vector<ClipboardFormat> formats;
  const auto add = [&](std::string target, std::string type, std::string data) {
    ClipboardFormat format;
    format.target = std::move(target);
    format.type = std::move(type);
    format.data = std::move(data);
    formats.push_back(std::move(format));
  };
  add("UTF8_STRING", "UTF8_STRING", std::string(utf8));
  add("text/plain;charset=utf-8", "text/plain;charset=utf-8", std::string(utf8));
  add("TEXT", "UTF8_STRING", std::string(utf8));
  add("STRING", "STRING", latin1_from_utf8(utf8));
  return formats;
}

// Connects to nothing yet, so building it succeeds without a display; the failure shows at the
// first operation.
X11Clipboard::X11Clipboard(X11ClipboardOptions options) : options_(std::move(options)) {}

// Defined here because the header only declares SelectionOwner, and unique_ptr needs the complete
// type to delete it.
X11Clipboard::~X11Clipboard() = default;

// The lock is held through the start, so two threads arriving together cannot start two owners. A
// failure leaves owner_ empty, which is what makes the next call try again. Once set, owner_ is
// not replaced, so the pointer stays good for this object's lifetime.
ClipboardResult<x11::SelectionOwner*> X11Clipboard::owner() {
  std::lock_guard lock(owner_mutex_);
  if (!owner_) {
    auto started = x11::SelectionOwner::start({options_.display, 1.0});
    if (!started) return no_display(started.error());
    owner_ = std::move(*started);
  }
  return owner_.get();
}

ClipboardResult<std::optional<std::string>> X11Clipboard::read_text(Selection which,
                                                                    std::chrono::milliseconds time_limit) {
  using Text = std::optional<std::string>;
  // Taken before anything else, so time spent starting the owner and connecting counts against the
  // caller's limit.
  const auto deadline = Clock::now() + time_limit;
  // Watching starts with the first use, whatever it is.
  if (auto started = owner(); !started) return std::move(started).take_error();
  auto reader = x11::SelectionReader::open({options_.display, 1.0});
  if (!reader) return no_display(reader.error());
  auto& connection = reader->connection();
  const Atom selection = connection.atom(which == Selection::Primary ? "PRIMARY" : "CLIPBOARD");
  if (XGetSelectionOwner(connection.display(), selection) == None) return Text{};

  auto listed = reader->targets(selection, deadline, time_limit);
  if (!listed && listed.failure() == x11::ReadFailure::TimedOut)
    return ClipboardError{ClipboardFailure::TimedOut, "the clipboard's owner did not answer in time"};
  // A failure other than a timeout is treated like an empty list, which leads to the blind request
  // for UTF8_STRING below.
  const auto offered = listed ? std::move(*listed) : std::vector<Atom>{};
  std::optional<std::string_view> chosen;
  for (const auto name : kTextTargets) {
    const Atom atom = connection.atom(std::string(name).c_str());
    if (std::find(offered.begin(), offered.end(), atom) != offered.end()) {
      chosen = name;
      break;
    }
  }
  // An owner that lists no targets may still give text when asked.
  if (offered.empty()) chosen = kTextTargets.front();
  // The owner offers something, but none of it is text we read, such as only an image.
  if (!chosen) return Text{};

  // The whole limit is also given as the wait for a single answer, so the deadline is what really
  // bounds the read.
  auto read = reader->convert(selection, connection.atom(std::string(*chosen).c_str()),
                              {deadline, time_limit, options_.text_size_cap});
  if (!read) {
    switch (read.failure()) {
      case x11::ReadFailure::TimedOut:
        return ClipboardError{ClipboardFailure::TimedOut, "the clipboard's owner did not answer in time"};
      case x11::ReadFailure::TooLarge:
      case x11::ReadFailure::Refused:
        return Text{};
    }
  }
  // Text comes in 8-bit items; 16 or 32-bit items under a text target are not taken for
  // characters.
  if (read->format != 8) return Text{};
  if (*chosen == "STRING") return Text{utf8_from_latin1(read->data)};
  return Text{std::move(read->data)};
}

// Unlike restore(), names no offer that must still be in place, so the text goes over whatever is
// there.
ClipboardResult<ClipboardOffer> X11Clipboard::write_text(std::string text) {
  auto started = owner();
  if (!started) return std::move(started).take_error();
  auto put = (*started)->put(text_formats(text), std::nullopt);
  if (!put) return std::move(put).take_error();
  return put->value_or(0);
}

// Fails only when there is no display. Trouble with the owner instead ends the reading early, and
// left_out then says why, beside the formats read so far.
ClipboardResult<ClipboardSnapshot> X11Clipboard::snapshot() {
  const auto whole_deadline = Clock::now() + options_.snapshot_time_limit;
  if (auto started = owner(); !started) return std::move(started).take_error();
  auto reader = x11::SelectionReader::open({options_.display, 1.0});
  if (!reader) return no_display(reader.error());
  auto& connection = reader->connection();
  const Atom clipboard = connection.atom("CLIPBOARD");
  ClipboardSnapshot snapshot;
  const Window owner = XGetSelectionOwner(connection.display(), clipboard);
  if (owner == None) return snapshot;

  const auto quiet = options_.format_time_limit;
  const auto not_answered = [&](std::string_view what) {
    return fmt::format("the clipboard's owner did not give {} within {} ms", what, quiet.count());
  };
  auto listed = reader->targets(clipboard, whole_deadline, quiet);
  if (!listed) {
    snapshot.left_out = listed.failure() == x11::ReadFailure::TimedOut
                            ? not_answered("the list of its formats")
                            : "the clipboard's owner does not list its formats";
    return snapshot;
  }
  std::size_t kept = 0;
  std::vector<Atom> seen;
  for (const Atom target : *listed) {
    // An owner may list a target twice; reading it again would spend time and count its bytes
    // twice.
    if (std::find(seen.begin(), seen.end(), target) != seen.end()) continue;
    seen.push_back(target);
    const auto name = atom_name(connection, target);
    if (!name || std::find(kMetaTargets.begin(), kMetaTargets.end(), *name) != kMetaTargets.end()) continue;
    // Checked after the meta targets are skipped and before reading, so only kept formats count.
    // With the default of 64, the 65th real target ends the loop unread.
    if (snapshot.formats.size() >= options_.snapshot_formats) {
      snapshot.left_out = fmt::format("the clipboard holds more than {} formats", options_.snapshot_formats);
      break;
    }
    // The smaller of the limit for one format and what remains of the total. With the defaults and
    // 200 MiB kept, the next format may have 56 MiB, not 128. The subtraction cannot wrap as long
    // as convert() stays within the cap it is given.
    const std::size_t cap = std::min(options_.format_size_cap, options_.snapshot_size_cap - kept);
    auto read = reader->convert(clipboard, target, {whole_deadline, quiet, cap});
    if (!read) {
      if (read.failure() == x11::ReadFailure::Refused) continue;  // nobody can have it: nothing is lost
      // The cap tells which limit was hit: 56 MiB is below the format limit, so the total ran out;
      // a full 128 MiB means this format alone is too large. Likewise a timeout past the whole
      // deadline blames the snapshot, an earlier one this format.
      snapshot.left_out =
          read.failure() == x11::ReadFailure::TooLarge
              ? (cap < options_.format_size_cap
                     ? fmt::format("the clipboard holds more than {} MiB", options_.snapshot_size_cap >> 20)
                     : fmt::format("{} is larger than {} MiB", *name, cap >> 20))
              : (Clock::now() >= whole_deadline
                     ? fmt::format("the clipboard could not be read within {} ms", options_.snapshot_time_limit.count())
                     : not_answered(*name));
      break;
    }
    const auto type = atom_name(connection, read->type);
    if (!type) continue;
    kept += read->data.size();
    ClipboardFormat kept_format;
    // Target and type are kept as names, because atom numbers mean something only to the server
    // that gave them out.
    kept_format.target = *name;
    kept_format.type = *type;
    kept_format.format = read->format;
    kept_format.data = std::move(read->data);
    snapshot.formats.push_back(std::move(kept_format));
  }
  // What was read belongs to one owner only.
  if (snapshot.complete() && XGetSelectionOwner(connection.display(), clipboard) != owner)
    snapshot.left_out = "the clipboard changed hands while it was read";
  return snapshot;
}

// Puts the formats as they stand without looking at left_out, so a caller that wants all or
// nothing checks complete() first. False means that put() made no offer.
ClipboardResult<bool> X11Clipboard::restore(const ClipboardSnapshot& snapshot,
                                            std::optional<ClipboardOffer> only_over) {
  auto started = owner();
  if (!started) return std::move(started).take_error();
  auto put = (*started)->put(snapshot.formats, only_over);
  if (!put) return std::move(put).take_error();
  return put->has_value();
}

// Without a display nothing can be held, so a failed start counts as false.
bool X11Clipboard::holds(ClipboardOffer offer) {
  auto started = owner();
  return started && (*started)->holds(offer);
}

std::uint64_t X11Clipboard::change_count() {
  auto started = owner();
  return started ? (*started)->change_count() : 0;
}

// Works on its own connection and does not start the owner's thread, so asking for the pid does
// not begin the watching.
std::optional<std::int32_t> X11Clipboard::owner_pid(Selection which) {
  auto reader = x11::SelectionReader::open({options_.display, 1.0});
  if (!reader) return std::nullopt;
  auto& connection = reader->connection();
  const Atom selection = connection.atom(which == Selection::Primary ? "PRIMARY" : "CLIPBOARD");
  const Window owner = XGetSelectionOwner(connection.display(), selection);
  if (owner == None) return std::nullopt;
  return reader->window_pid(owner);
}

}  // namespace tessik::platform
