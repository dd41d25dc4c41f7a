// What a model download is given besides the models: its time limits, the
// HTTP client's trust settings, the progress clock and the catalogue. The
// defaults are the application's; tests put in a catalogue served on this
// computer, a certificate authority of their own and short limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/http_client.h"
#include "support/time.h"
#include "voice/models/model_catalogue.h"

namespace tessik::voice::models {

struct DownloadLimits {
  // Resolving the host and connecting, the TLS handshake included.
  std::chrono::milliseconds connect{30'000};
  // From the request going out to the answer's head, connecting included.
  std::chrono::milliseconds head{90'000};
  // Longest wait for the next piece of the body.
  std::chrono::milliseconds stall{60'000};
  int max_redirects = 10;
  // Progress events while a body arrives, at most one per interval.
  std::uint64_t progress_interval_ms = 250;
};

struct DownloadOptions {
  DownloadLimits limits;
  // Trust and buffer settings of the HTTP client (its connect time limit is
  // taken from `limits`).
  support::HttpClientOptions client;
  // The progress clock; the system's monotonic clock when none is given.
  std::shared_ptr<const support::Clock> clock;
  // The models to fetch from; the built-in catalogue when none is given.
  std::shared_ptr<const std::vector<ModelSpec>> catalogue;

  const std::vector<ModelSpec>& specs() const { return catalogue ? *catalogue : models::catalogue(); }
};

}  // namespace tessik::voice::models
