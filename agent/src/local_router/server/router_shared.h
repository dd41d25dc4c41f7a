// The state every connection of one running server shares: limits, the
// router clock, breaker, quota tracker and rotation cursor, the router's
// threads with each one's upstream client, the Ollama list cache, the
// running configuration, the digest of the router key and the queue of
// request records. Built anew each time the router is enabled; a change of
// port hands the same state (threads included) to the new listener.
#pragma once

#include <array>
#include <atomic>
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
#include "local_router/task.h"
#include "local_router/upstream/ollama_models.h"
#include "local_router/upstream/runtime_config.h"
#include "support/crypto.h"
#include "support/result.h"
#include "support/time.h"

namespace boost::asio::ssl {
class context;
}

namespace tessik::local_router::upstream {
class UpstreamClient;
}

namespace tessik::local_router::server {

class IoThreads;
class RecordQueue;

inline constexpr std::uint64_t kOllamaCacheMs = 5000;

struct OllamaCache {
  std::string url;
  std::vector<std::string> models;
  std::uint64_t fetched_at = 0;
};

class RouterShared {
 public:
  // `threads` router threads (0: one per usable CPU). Fails with "cannot
  // create the Ollama client: {}" when TLS cannot be set up.
  static Result<std::shared_ptr<RouterShared>> create(const RouterLimits& limits, const keys::Secret& key,
                                                      upstream::RuntimeConfig config,
                                                      std::shared_ptr<RequestLog> request_log,
                                                      std::shared_ptr<const support::Clock> clock = nullptr,
                                                      std::size_t threads = 0);
  // Stops the threads and writes the records still queued. Only once no
  // server uses the state any more (every server shut down).
  ~RouterShared();
  RouterShared(const RouterShared&) = delete;
  RouterShared& operator=(const RouterShared&) = delete;

  const RouterLimits limits;
  const std::shared_ptr<const support::Clock> clock;
  QuotaTracker quota;
  CircuitBreaker breaker;
  RotationCursor cursor;

  // The router's threads, and the upstream client of each.
  IoThreads& threads() { return *threads_; }
  upstream::UpstreamClient& upstream(std::size_t thread) { return *clients_[thread]; }

  // The running configuration (any thread).
  std::shared_ptr<const upstream::RuntimeConfig> config() const;
  // The same on router thread `thread`, from that thread's own copy: a
  // request holds it without touching what the other threads hold.
  std::shared_ptr<const upstream::RuntimeConfig> config(std::size_t thread);
  // Later requests use the new configuration; the cached Ollama list goes.
  void set_config(upstream::RuntimeConfig config);
  void set_key(const keys::Secret& key);
  // On router thread `thread`: either "Authorization: Bearer {key}" or
  // "x-api-key: {key}" holds the router key. Both are hashed and compared
  // with the key's digest in constant time, always.
  bool authorized(const Headers& headers, std::size_t thread);

  // The Ollama model list, from the five-second cache when it is fresh for
  // this address; fetched through the client of router thread `thread`.
  Task<std::shared_ptr<const upstream::OllamaModels>> ollama_models(const upstream::RuntimeConfig& config,
                                                                    std::size_t thread);

  // Hands a finished request's record to the request log, which writes it in
  // a batch on a thread of its own; waits while the queue is full.
  void submit_record(const RequestRecord& record);
  // Waits until every record submitted so far has been written.
  void flush_records();
  RecordQueue& records() { return *records_; }

 private:
  // What one router thread keeps of the shared state: copies that it reads
  // without a lock while their version is current.
  struct ThreadView;

  RouterShared(const RouterLimits& limits, std::shared_ptr<const support::Clock> clock,
               std::shared_ptr<RequestLog> request_log, std::size_t threads,
               std::shared_ptr<boost::asio::ssl::context> tls);

  // Destroyed last: records of requests dropped with the threads still go in.
  std::unique_ptr<RecordQueue> records_;
  std::unique_ptr<IoThreads> threads_;
  std::vector<std::unique_ptr<upstream::UpstreamClient>> clients_;
  std::vector<std::unique_ptr<ThreadView>> views_;
  mutable std::shared_mutex config_mutex_;
  std::shared_ptr<const upstream::RuntimeConfig> config_;
  std::atomic<std::uint64_t> config_version_{1};
  mutable std::shared_mutex key_mutex_;
  support::Sha256Digest key_digest_{};
  std::atomic<std::uint64_t> key_version_{1};
  std::mutex cache_mutex_;
  std::optional<OllamaCache> ollama_cache_;
  std::atomic<std::uint64_t> cache_version_{1};  // bumped when the cache is dropped or refilled
};

}  // namespace tessik::local_router::server
