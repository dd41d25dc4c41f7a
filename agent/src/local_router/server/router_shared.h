// The state every connection of one running server shares: limits, the
// router clock, breaker, quota tracker and rotation cursor, the HTTP clients,
// the Ollama list cache, the running configuration and the digest of the
// router key. Built anew each time the router is enabled; a change of port
// hands the same state to the new listener.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "local_router/circuit_breaker.h"
#include "local_router/keys/secret.h"
#include "local_router/limits.h"
#include "local_router/quota_tracker.h"
#include "local_router/request_log.h"
#include "local_router/server/http_message.h"
#include "local_router/strategies.h"
#include "local_router/upstream/ollama_models.h"
#include "local_router/upstream/runtime_config.h"
#include "support/crypto.h"
#include "support/http_client.h"
#include "support/result.h"
#include "support/time.h"

namespace tessik::local_router::server {

inline constexpr std::uint64_t kOllamaCacheMs = 5000;

struct OllamaCache {
  std::string url;
  std::vector<std::string> models;
  std::uint64_t fetched_at = 0;
};

class RouterShared {
 public:
  // Fails with "cannot create the Ollama client: {}" or "cannot create the
  // cloud client: {}".
  static Result<std::shared_ptr<RouterShared>> create(const RouterLimits& limits, const keys::Secret& key,
                                                      upstream::RuntimeConfig config,
                                                      std::shared_ptr<RequestLog> request_log,
                                                      std::shared_ptr<const support::Clock> clock = nullptr);
  ~RouterShared();
  RouterShared(const RouterShared&) = delete;
  RouterShared& operator=(const RouterShared&) = delete;

  const RouterLimits limits;
  const std::shared_ptr<const support::Clock> clock;
  QuotaTracker quota;
  CircuitBreaker breaker;
  RotationCursor cursor;
  const support::HttpClient ollama_client;
  const support::HttpClient cloud_client;

  std::shared_ptr<const upstream::RuntimeConfig> config() const;
  // Later requests use the new configuration; the cached Ollama list goes.
  void set_config(upstream::RuntimeConfig config);
  void set_key(const keys::Secret& key);
  // Either "Authorization: Bearer {key}" or "x-api-key: {key}" holds the
  // router key. Both are hashed and compared in constant time, always.
  bool authorized(const Headers& headers) const;

  // The Ollama model list, from the five-second cache when it is fresh for
  // this address.
  support::awaitable<upstream::OllamaModels> ollama_models(const upstream::RuntimeConfig& config);

  // Hands a finished request's record to the request log. The log writes
  // (and syncs) on a thread of its own, in the order records arrive, so no
  // connection waits for the disk.
  void submit_record(RequestRecord record);
  // Waits until every record submitted so far has been written.
  void flush_records();

 private:
  struct Writer;
  RouterShared(const RouterLimits& limits, std::shared_ptr<const support::Clock> clock,
               support::HttpClient ollama_client, support::HttpClient cloud_client,
               std::shared_ptr<RequestLog> request_log);

  std::shared_ptr<RequestLog> request_log_;
  std::unique_ptr<Writer> writer_;
  mutable std::shared_mutex config_mutex_;
  std::shared_ptr<const upstream::RuntimeConfig> config_;
  mutable std::shared_mutex key_mutex_;
  support::Sha256Digest key_digest_{};
  std::mutex cache_mutex_;
  std::optional<OllamaCache> ollama_cache_;
};

}  // namespace tessik::local_router::server
