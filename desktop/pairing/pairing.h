// Pairing this computer with the user's account in the cloud, and undoing
// it. `start_pairing` asks the cloud for a code for the page to show and
// leaves a task behind that polls every 2 s until the user approves the
// device in the cloud (or the code expires); the credentials the cloud then
// issues go to the keychain, the pages hear "paired", and the agent loop
// starts. `unpair` stops the loop and deletes the credentials.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::pairing {

inline constexpr std::string_view kPairedEvent = "paired";
inline constexpr std::string_view kPairingFailedEvent = "pairing-failed";

inline constexpr std::size_t kMaxDeviceName = 100;  // characters

// `start_pairing`: "apiUrl", "deviceName"; replies {"userCode", "expiresAt"}.
// Nothing stored changes until the cloud approves the code.
boost::asio::awaitable<commands::Outcome> start_pairing_command(App& app, commands::Invocation call);

// `unpair`: replies the status, now unpaired. The cloud is not told.
commands::Outcome unpair_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::pairing
