// The script the shell injects into each of its pages before any page script
// runs: `window.__TESSIK_SHELL__`, through which a page calls commands and
// receives events. Calls travel over one script message handler with reply;
// the core learns the calling window from the handler it arrived on, never
// from the message.
#pragma once

#include <string_view>

namespace tessik::desktop::shell {

inline constexpr std::string_view kMessageHandler = "tessik";

// The injected script's text.
std::string_view page_interface_script();

}  // namespace tessik::desktop::shell
