// The clipboard through the X11 CLIPBOARD selection, driven by the xclip
// program (one child per step, each with a time limit and killed when the
// caller stops waiting). The display is the one named by DISPLAY.
//
// Writing leaves an xclip process behind on purpose: X11 has no clipboard
// store, so the text lives in the process that owns the selection until
// another program takes it over.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"

namespace tessik::platform {

struct XclipOptions {
  std::string program = "/usr/bin/xclip";
  // Variables set for the child on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> environment{};
  std::chrono::milliseconds time_limit = std::chrono::seconds(60);
};

class XclipClipboard final : public Clipboard {
 public:
  explicit XclipClipboard(XclipOptions options = {}) : options_(std::move(options)) {}

  // Asks the owner for its targets first: an empty clipboard, or one without
  // a text target (a picture), is no text rather than an error.
  //   "could not start xclip: {}", "xclip timed out", "xclip failed: {}",
  //   "xclip exited with {status}: {what it wrote to standard error}"
  support::awaitable<Result<std::optional<std::string>>> read_text() override;
  // Returns once the clipboard answers with the new text (or after half a
  // second if another program took it meanwhile). The same sentences, and
  // "could not write to xclip: {}".
  support::awaitable<Status> write_text(std::string text) override;

 private:
  XclipOptions options_;
};

}  // namespace tessik::platform
