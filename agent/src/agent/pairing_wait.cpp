/*
 * Asks the cloud again and again whether a pairing was approved, and turns the approving answer
 * into the credentials to store. The public function hands its arguments to one coroutine, whose
 * loop either goes round again or ends with an error or the credentials.
 */
#include "agent/pairing_wait.h"

namespace tessik::agent {

namespace {

using Status = client::PairingPoll::Status;

// The strings and the pairing are taken by value so that they live in the coroutine across its
// suspensions.
support::awaitable<Result<credentials::DeviceCredentials>> wait_task(const client::ApiClient& client,
                                                                     std::string api_address,
                                                                     client::PairingStart pairing,
                                                                     support::Sleeper& sleeper) {
  for (;;) {
    co_await sleeper.sleep(kPairingPollPeriod);
    auto polled = co_await client.poll_pairing(pairing.pairing_id, pairing.poll_secret);
    if (!polled) {
      if (polled.failure().kind == client::ClientError::Kind::Network) continue;
      co_return Error{polled.failure().display()};
    }
    switch (polled->status) {
      case Status::Pending:
        continue;
      case Status::Expired:
        co_return fail("pairing code expired; start again");
      case Status::Consumed:
        co_return fail("pairing was already completed elsewhere");
      case Status::Approved:
        // Leaves only the switch, so the code below it runs; the `continue` for Pending starts the
        // next round of the loop.
        break;
    }
    // Requires `approved` to be set whenever the status is Approved.
    auto& device = *polled->approved;
    co_return credentials::DeviceCredentials{std::move(api_address), std::move(device.device_id),
                                             std::move(device.workspace_id), std::move(device.device_token)};
  }
}

}  // namespace

support::awaitable<Result<credentials::DeviceCredentials>> wait_for_approval(const client::ApiClient& client,
                                                                             std::string api_address,
                                                                             client::PairingStart pairing,
                                                                             support::Sleeper& sleeper) {
  return wait_task(client, std::move(api_address), std::move(pairing), sleeper);
}

}  // namespace tessik::agent
