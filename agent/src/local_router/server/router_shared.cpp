#include "local_router/server/router_shared.h"

#include <cstdio>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "support/async.h"

namespace tessik::local_router::server {

namespace {

constexpr auto kOllamaConnectTimeout = std::chrono::seconds(3);
constexpr auto kCloudConnectTimeout = std::chrono::seconds(10);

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

std::string_view bearer_token(const Headers& headers) {
  auto value = headers.first("authorization");
  if (!value || !is_header_text(*value)) return {};
  const auto space = value->find(' ');
  if (space != 6 || !equals_ignoring_case(value->substr(0, 6), "bearer")) return {};
  return trim_optional_space(value->substr(space + 1));
}

std::string_view key_header(const Headers& headers) {
  auto value = headers.first("x-api-key");
  if (!value || !is_header_text(*value)) return {};
  return trim_optional_space(*value);
}

bool digest_equal(const support::Sha256Digest& a, const support::Sha256Digest& b) {
  return support::constant_time_equal(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()),
                                      std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace

struct RouterShared::Writer {
  boost::asio::thread_pool pool{1};
  ~Writer() { pool.join(); }
};

RouterShared::RouterShared(const RouterLimits& limits, std::shared_ptr<const support::Clock> clock,
                           support::HttpClient ollama_client, support::HttpClient cloud_client,
                           std::shared_ptr<RequestLog> request_log)
    : limits(limits),
      clock(clock),
      quota(clock),
      breaker(clock),
      ollama_client(std::move(ollama_client)),
      cloud_client(std::move(cloud_client)),
      request_log_(std::move(request_log)),
      writer_(std::make_unique<Writer>()) {
  boost::asio::post(writer_->pool, [] { support::set_thread_name("router-log"); });
}

RouterShared::~RouterShared() = default;

Result<std::shared_ptr<RouterShared>> RouterShared::create(const RouterLimits& limits, const keys::Secret& key,
                                                           upstream::RuntimeConfig config,
                                                           std::shared_ptr<RequestLog> request_log,
                                                           std::shared_ptr<const support::Clock> clock) {
  auto ollama = support::HttpClient::create({.connect_timeout = kOllamaConnectTimeout});
  if (!ollama) return fail("cannot create the Ollama client: {}", ollama.error());
  auto cloud = support::HttpClient::create({.connect_timeout = kCloudConnectTimeout});
  if (!cloud) return fail("cannot create the cloud client: {}", cloud.error());
  if (!clock) clock = std::make_shared<support::MonotonicClock>();
  std::shared_ptr<RouterShared> shared(
      new RouterShared(limits, std::move(clock), std::move(*ollama), std::move(*cloud), std::move(request_log)));
  shared->config_ = std::make_shared<const upstream::RuntimeConfig>(std::move(config));
  shared->key_digest_ = support::sha256(key.expose());
  return shared;
}

std::shared_ptr<const upstream::RuntimeConfig> RouterShared::config() const {
  std::shared_lock lock(config_mutex_);
  return config_;
}

void RouterShared::set_config(upstream::RuntimeConfig config) {
  auto next = std::make_shared<const upstream::RuntimeConfig>(std::move(config));
  {
    std::unique_lock lock(config_mutex_);
    config_.swap(next);
  }
  std::lock_guard lock(cache_mutex_);
  ollama_cache_.reset();
}

void RouterShared::set_key(const keys::Secret& key) {
  const auto digest = support::sha256(key.expose());
  std::unique_lock lock(key_mutex_);
  key_digest_ = digest;
}

bool RouterShared::authorized(const Headers& headers) const {
  support::Sha256Digest expected;
  {
    std::shared_lock lock(key_mutex_);
    expected = key_digest_;
  }
  const bool bearer = digest_equal(support::sha256(bearer_token(headers)), expected);
  const bool header = digest_equal(support::sha256(key_header(headers)), expected);
  return bearer | header;
}

support::awaitable<upstream::OllamaModels> RouterShared::ollama_models(const upstream::RuntimeConfig& config) {
  const auto now = clock->now_ms();
  {
    std::lock_guard lock(cache_mutex_);
    if (ollama_cache_ && ollama_cache_->url == config.ollama_url) {
      const auto age = now >= ollama_cache_->fetched_at ? now - ollama_cache_->fetched_at : 0;
      if (age < kOllamaCacheMs) co_return upstream::OllamaAvailable{ollama_cache_->models};
    }
  }
  auto fetched = co_await upstream::fetch_ollama_models(ollama_client, config.ollama_url);
  if (auto* list = std::get_if<upstream::OllamaAvailable>(&fetched)) {
    std::lock_guard lock(cache_mutex_);
    ollama_cache_ = OllamaCache{config.ollama_url, list->names, now};
  }
  co_return fetched;
}

void RouterShared::submit_record(RequestRecord record) {
  boost::asio::post(writer_->pool, [log = request_log_, record = std::move(record)] {
    if (auto written = log->record(record); !written)
      std::fprintf(stderr, "local router: cannot write the request log: %s\n", written.error().c_str());
  });
}

void RouterShared::flush_records() {
  std::promise<void> done;
  boost::asio::post(writer_->pool, [&] { done.set_value(); });
  done.get_future().wait();
}

}  // namespace tessik::local_router::server
