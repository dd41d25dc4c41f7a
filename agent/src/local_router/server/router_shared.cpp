/*
 * Holds the state the I/O threads share: the config, the key digest, the Ollama model cache, the
 * record queue and one upstream client per thread. Setters change a value under its mutex and bump
 * a version. A request compares that version with its thread's ThreadView, and while they match it
 * reads config and key without a lock. Views have no lock of their own, so the `thread` argument
 * must be the index of the calling I/O thread. Teardown stops the threads before the clients and
 * contexts go.
 */
#include "local_router/server/router_shared.h"

#include <fmt/format.h>

#include <boost/asio/ssl/context.hpp>
#include <thread>

#include "local_router/server/io_threads.h"
#include "local_router/server/record_queue.h"
#include "local_router/upstream/upstream_client.h"

namespace tessik::local_router::server {

namespace {

bool is_header_text(std::string_view value) {
  for (char c : value)
    if (!((c >= 32 && c <= 126) || c == '\t')) return false;
  return true;
}

// HTTP's optional white space around a header value: spaces and tabs.
std::string_view trim_optional_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Yields the token of an "Authorization: Bearer" header, or an empty view when the header is
// missing or of another form. The view points into the headers and must not outlive them.
std::string_view bearer_token(const Headers& headers) {
  auto value = headers.first("authorization");
  if (!value || !is_header_text(*value)) return {};
  const auto space = value->find(' ');
  // The first space has to follow six characters, so "bearer  abc" gives "abc" once the second
  // space is trimmed, while "Bearer" alone finds no space and gives nothing.
  if (space != 6 || !equals_ignoring_case(value->substr(0, 6), "bearer")) return {};
  return trim_optional_space(value->substr(space + 1));
}

std::string_view key_header(const Headers& headers) {
  auto value = headers.first("x-api-key");
  if (!value || !is_header_text(*value)) return {};
  return trim_optional_space(*value);
}

// Comparing digests instead of keys gives both sides the same length, whatever the length of the
// key sent, and the time taken does not show how many bytes matched.
bool digest_equal(const support::Sha256Digest& a, const support::Sha256Digest& b) {
  return support::constant_time_equal(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()),
                                      std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace

// One thread's private copies, each with the shared version it was taken at. A view starts at
// version 0 with a null config, so the shared config version has to start at another value for the
// first config() call to fill it.
struct RouterShared::ThreadView {
  std::uint64_t config_version = 0;
  std::shared_ptr<const upstream::RuntimeConfig> config;
  std::uint64_t key_version = 0;
  support::Sha256Digest key_digest{};
  std::uint64_t cache_version = 0;
  std::string ollama_url;
  std::uint64_t ollama_fetched_at = 0;
  std::shared_ptr<const upstream::OllamaModels> ollama;  // none until read from the cache
};

RouterShared::RouterShared(const RouterLimits& limits, std::shared_ptr<const support::Clock> clock,
                           std::shared_ptr<RequestLog> request_log, std::size_t threads,
                           std::shared_ptr<boost::asio::ssl::context> tls)
    : limits(limits),
      clock(clock),
      quota(clock),
      breaker(clock),
      records_(std::make_unique<RecordQueue>(std::move(request_log))),
      threads_(std::make_unique<IoThreads>(threads, "router-io")) {
  // Client i is bound to the executor of thread i and view i belongs to that same thread, so the
  // three containers share one index. The TLS context is common to all clients.
  clients_.reserve(threads_->size());
  for (std::size_t i = 0; i < threads_->size(); ++i) {
    clients_.push_back(std::make_unique<upstream::UpstreamClient>(threads_->executor(i), tls));
    views_.push_back(std::make_unique<ThreadView>());
  }
}

RouterShared::~RouterShared() {
  // The threads first: nothing runs on them while their clients close
  // their kept connections, and the contexts go after the clients.
  threads_->stop();
  clients_.clear();
  // Handlers still queued are destroyed with their contexts here. Members not released in this
  // body, such as records_ and quota, still exist at this point.
  threads_.reset();
}

Result<std::shared_ptr<RouterShared>> RouterShared::create(const RouterLimits& limits, const keys::Secret& key,
                                                           upstream::RuntimeConfig config,
                                                           std::shared_ptr<RequestLog> request_log,
                                                           std::shared_ptr<const support::Clock> clock,
                                                           std::size_t threads) {
  auto tls = upstream::UpstreamClient::make_tls_context();
  if (!tls) return fail("cannot create the Ollama client: {}", tls.error());
  if (!clock) clock = std::make_shared<support::MonotonicClock>();
  // The state goes on a thread of its own should its last holder be one of
  // its threads, which cannot join themselves.
  std::shared_ptr<RouterShared> shared(
      new RouterShared(limits, std::move(clock), std::move(request_log), threads, std::move(*tls)),
      [](RouterShared* state) {
        if (state->threads_->on_any_thread())
          std::thread([state] { delete state; }).detach();
        else
          delete state;
      });
  // No lock is needed yet, since nobody else holds the object until create() returns it.
  shared->config_ = std::make_shared<const upstream::RuntimeConfig>(std::move(config));
  shared->key_digest_ = support::sha256(key.expose());
  return shared;
}

std::shared_ptr<const upstream::RuntimeConfig> RouterShared::config() const {
  std::shared_lock lock(config_mutex_);
  return config_;
}

// Returns this thread's own copy of the config, renewed when set_config() has bumped the version.
// A caller that keeps the returned pointer goes on with the config it began with, even if a later
// call renews the view.
std::shared_ptr<const upstream::RuntimeConfig> RouterShared::config(std::size_t thread) {
  auto& view = *views_[thread];
  if (view.config_version != config_version_.load(std::memory_order_acquire)) {
    std::shared_lock lock(config_mutex_);
    // A copy of its own, whose reference count only this thread touches.
    view.config = std::make_shared<const upstream::RuntimeConfig>(*config_);
    // Relaxed is enough under the lock: set_config() bumps the version while holding the mutex
    // exclusively, so the number read here belongs to the config just copied.
    view.config_version = config_version_.load(std::memory_order_relaxed);
  }
  return view.config;
}

void RouterShared::set_config(upstream::RuntimeConfig config) {
  auto next = std::make_shared<const upstream::RuntimeConfig>(std::move(config));
  {
    std::unique_lock lock(config_mutex_);
    // After the swap `next` holds the old config. It is declared outside the block, so its
    // reference is dropped after both locks are released.
    config_.swap(next);
    config_version_.fetch_add(1, std::memory_order_release);
  }
  std::lock_guard lock(cache_mutex_);
  // Emptying the shared cache is not enough, as threads hold copies; the version bump makes them
  // drop theirs at the next lookup.
  ollama_cache_.reset();
  cache_version_.fetch_add(1, std::memory_order_release);
}

void RouterShared::set_key(const keys::Secret& key) {
  // Hashed before taking the lock, to keep the exclusive section short. Each thread picks the new
  // digest up at its next authorized() call.
  const auto digest = support::sha256(key.expose());
  std::unique_lock lock(key_mutex_);
  key_digest_ = digest;
  key_version_.fetch_add(1, std::memory_order_release);
}

namespace {

// The digest of the empty text, which an absent header counts as.
const support::Sha256Digest& empty_digest() {
  static const support::Sha256Digest digest = support::sha256("");
  return digest;
}

}  // namespace

bool RouterShared::authorized(const Headers& headers, std::size_t thread) {
  auto& view = *views_[thread];
  if (view.key_version != key_version_.load(std::memory_order_acquire)) {
    std::shared_lock lock(key_mutex_);
    view.key_digest = key_digest_;
    view.key_version = key_version_.load(std::memory_order_relaxed);
  }
  // A context the thread keeps: restarting a digest through EVP takes heap
  // memory every time.
  thread_local support::Sha256Stream stream;
  const auto hash = [](std::string_view key) {
    stream.update(key);
    return stream.finish();
  };
  const auto bearer_key = bearer_token(headers);
  const auto header_key = key_header(headers);
  const auto bearer_digest = bearer_key.empty() ? empty_digest() : hash(bearer_key);
  const auto header_digest = header_key.empty() ? empty_digest() : hash(header_key);
  const bool bearer = digest_equal(bearer_digest, view.key_digest);
  const bool header = digest_equal(header_digest, view.key_digest);
  // Either header may carry the key. Both comparisons are done before their results are joined, so
  // a match in one does not cut the other short.
  return bearer | header;
}

Task<std::shared_ptr<const upstream::OllamaModels>> RouterShared::ollama_models(const upstream::RuntimeConfig& config,
                                                                                std::size_t thread) {
  auto& view = *views_[thread];
  // Read before the fetch, so a list's age counts from when it was asked for: a fetch from 1000 to
  // 1300 is stamped 1000.
  const auto now = clock->now_ms();
  // A stamp later than `now` counts as age 0. It can occur when another thread fills the cache
  // after this one read the clock, and plain subtraction would wrap to a huge age.
  auto fresh = [&](std::uint64_t fetched_at) { return (now >= fetched_at ? now - fetched_at : 0) < kOllamaCacheMs; };
  // This thread's copy while the shared cache has not changed, then the
  // shared cache, then the Ollama server.
  if (view.ollama && view.cache_version == cache_version_.load(std::memory_order_acquire) &&
      view.ollama_url == config.ollama_url && fresh(view.ollama_fetched_at))
    co_return view.ollama;
  {
    // The block ends the lock before the co_await below. Held across the suspension, it would
    // stall the other threads for the whole fetch.
    std::lock_guard lock(cache_mutex_);
    if (ollama_cache_ && ollama_cache_->url == config.ollama_url && fresh(ollama_cache_->fetched_at)) {
      // Copies the names into an object of this thread's own and keeps the original stamp, so
      // copying does not lengthen the list's life.
      view.ollama = std::make_shared<const upstream::OllamaModels>(upstream::OllamaAvailable{ollama_cache_->models});
      view.ollama_url = ollama_cache_->url;
      view.ollama_fetched_at = ollama_cache_->fetched_at;
      view.cache_version = cache_version_.load(std::memory_order_relaxed);
      co_return view.ollama;
    }
  }
  // Requests that miss at the same time each fetch for themselves, and the last to finish sets the
  // cache.
  auto fetched = co_await upstream::fetch_ollama_models(*clients_[thread], config.ollama_url);
  if (auto* list = std::get_if<upstream::OllamaAvailable>(&fetched)) {
    std::lock_guard lock(cache_mutex_);
    // The URL is stored with the names because the config may have changed during the fetch; a
    // lookup for another URL then misses. Failed fetches are not cached, so the next call tries
    // again.
    ollama_cache_ = OllamaCache{config.ollama_url, list->names, now};
    cache_version_.fetch_add(1, std::memory_order_release);
  }
  co_return std::make_shared<const upstream::OllamaModels>(std::move(fetched));
}

// Blocks the calling thread while the queue is full, so on an I/O thread the other connections of
// that thread wait too.
void RouterShared::submit_record(const RequestRecord& record) { records_->push(record); }

// Blocks until the records pushed before the call are written or have failed.
void RouterShared::flush_records() { records_->flush(); }

}  // namespace tessik::local_router::server
