// Waiting for the user to approve a pairing in the cloud: poll every 2 s
// until the cloud gives an answer that ends the wait. There is no deadline
// of its own: the cloud expires the code.
#pragma once

#include <string>

#include "client/api_client.h"
#include "client/wire_records.h"
#include "credentials/device_credentials.h"
#include "support/async.h"
#include "support/result.h"

namespace tessik::agent {

inline constexpr std::chrono::milliseconds kPairingPollPeriod = std::chrono::seconds(2);

// Waits 2 s before each poll. "pending" and network failures (an answer that
// cannot be decoded included) poll again, silently. Errors:
//   "pairing code expired; start again"
//   "pairing was already completed elsewhere"
//   the display text of a 401 or any other failing status
// On approval, the credentials to store: `api_address` as given, the ids and
// the device token from the answer. `client` and `sleeper` must outlive the
// returned task.
support::awaitable<Result<credentials::DeviceCredentials>> wait_for_approval(const client::ApiClient& client,
                                                                             std::string api_address,
                                                                             client::PairingStart pairing,
                                                                             support::Sleeper& sleeper);

}  // namespace tessik::agent
