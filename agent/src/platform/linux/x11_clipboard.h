// The clipboard as an X11 selection owned by this process: writing makes a
// thread of ours the CLIPBOARD's owner, which answers other programs'
// requests for as long as we hold it (X11 keeps no copy of its own); reading
// asks the current owner, through a connection of its own per call. The
// display is the one named by DISPLAY unless the options name another.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"

namespace tessik::platform {

namespace x11 {
class SelectionOwner;
}

struct X11ClipboardOptions {
  std::string display;  // empty: DISPLAY
  // A snapshot gives the clipboard's owner `format_time_limit` to answer
  // each request and each piece of a large answer, and reads everything
  // within `snapshot_time_limit`; each format holds at most
  // `format_size_cap` bytes, all of them `snapshot_size_cap`, and there are
  // at most `snapshot_formats` formats. Past any of these the snapshot is
  // incomplete. Large formats come and go in pieces (INCR), so the caps
  // are bounded by memory only.
  std::chrono::milliseconds format_time_limit{1000};
  std::chrono::milliseconds snapshot_time_limit{4000};
  std::size_t format_size_cap = 128u << 20;
  std::size_t snapshot_size_cap = 256u << 20;
  std::size_t snapshot_formats = 64;
  // Text read by read_text, in bytes.
  std::size_t text_size_cap = 8u << 20;
};

class X11Clipboard final : public Clipboard {
 public:
  explicit X11Clipboard(X11ClipboardOptions options = {});
  ~X11Clipboard() override;

  // Prefers UTF8_STRING, then text/plain;charset=utf-8, then STRING (Latin-1,
  // given back as UTF-8).
  ClipboardResult<std::optional<std::string>> read_text(Selection which, std::chrono::milliseconds time_limit) override;
  // Offers UTF8_STRING, text/plain;charset=utf-8, TEXT and STRING (Latin-1,
  // "?" for what it cannot hold), with TARGETS and TIMESTAMP.
  ClipboardResult<ClipboardOffer> write_text(std::string text) override;
  ClipboardResult<ClipboardSnapshot> snapshot() override;
  ClipboardResult<bool> restore(const ClipboardSnapshot& snapshot, std::optional<ClipboardOffer> only_over) override;
  bool holds(ClipboardOffer offer) override;
  // Starts watching at the first call of any operation.
  std::uint64_t change_count() override;
  std::optional<std::int32_t> owner_pid(Selection which) override;

 private:
  // The owner's thread, started at first use (and tried again after a
  // failure, when no display could be opened).
  ClipboardResult<x11::SelectionOwner*> owner();

  X11ClipboardOptions options_;
  std::mutex owner_mutex_;
  std::unique_ptr<x11::SelectionOwner> owner_;
};

// The text formats offered for a UTF-8 text.
std::vector<ClipboardFormat> text_formats(std::string_view utf8);

}  // namespace tessik::platform
