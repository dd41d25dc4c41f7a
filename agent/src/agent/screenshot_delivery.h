// Uploading the picture of a claimed screenshot call, so that the posted
// result only says that the screenshot is attached and never carries the
// image itself.
#pragma once

#include <string>
#include <variant>

#include "agent/loop_context.h"
#include "client/wire_records.h"
#include "support/awaitable.h"
#include "support/result.h"

namespace tessik::agent {

// Checks the capture, uploads the PNG (raced against the kill switch, with
// the screen observer told of the upload) and gives the call's new outcome:
//   "Screenshot of the {screen|frontmost window} attached, {w}x{h}."
// or one of the capture's and upload's error sentences. Unpaired when the
// upload's token was rejected: no result is posted for the call then.
support::awaitable<std::variant<Result<std::string>, Unpaired>> deliver_screenshot(LoopContext& loop,
                                                                                   client::DeviceToolCall call,
                                                                                   std::string output);

}  // namespace tessik::agent
