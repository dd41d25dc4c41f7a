/*
 * Takes the API address and the token from one keychain load, so the client and token it returns
 * belong to the same pairing.
 */
#include "desktop/cloud/paired_client.h"

#include "credentials/device_credentials.h"
#include "desktop/app/app.h"

namespace tessik::desktop::cloud {

Result<PairedClient> paired_client(App& app) {
  auto stored = TESSIK_TRY(credentials::load(app.keychain));
  if (!stored) return fail("this Mac is not paired");
  auto client = TESSIK_TRY(client::ApiClient::create(stored->api_url));
  return PairedClient{std::move(client), std::move(stored->token)};
}

}  // namespace tessik::desktop::cloud
