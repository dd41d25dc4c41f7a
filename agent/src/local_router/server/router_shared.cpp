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

RouterShared::RouterShared(const RouterLimits& limits, std::shared_ptr<const support::Clock> clock,
                           std::shared_ptr<RequestLog> request_log, std::size_t threads,
                           std::shared_ptr<boost::asio::ssl::context> tls)
    : limits(limits),
      clock(clock),
      quota(clock),
      breaker(clock),
      records_(std::make_unique<RecordQueue>(std::move(request_log))),
      threads_(std::make_unique<IoThreads>(threads, "router-io")) {
  clients_.reserve(threads_->size());
  for (std::size_t i = 0; i < threads_->size(); ++i)
    clients_.push_back(std::make_unique<upstream::UpstreamClient>(threads_->executor(i), tls));
}

RouterShared::~RouterShared() {
  // The threads first: nothing runs on them while their clients close
  // their kept connections, and the contexts go after the clients.
  threads_->stop();
  clients_.clear();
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

Task<upstream::OllamaModels> RouterShared::ollama_models(const upstream::RuntimeConfig& config,
                                                         upstream::UpstreamClient& client) {
  const auto now = clock->now_ms();
  {
    std::lock_guard lock(cache_mutex_);
    if (ollama_cache_ && ollama_cache_->url == config.ollama_url) {
      const auto age = now >= ollama_cache_->fetched_at ? now - ollama_cache_->fetched_at : 0;
      if (age < kOllamaCacheMs) co_return upstream::OllamaAvailable{ollama_cache_->models};
    }
  }
  auto fetched = co_await upstream::fetch_ollama_models(client, config.ollama_url);
  if (auto* list = std::get_if<upstream::OllamaAvailable>(&fetched)) {
    std::lock_guard lock(cache_mutex_);
    ollama_cache_ = OllamaCache{config.ollama_url, list->names, now};
  }
  co_return fetched;
}

void RouterShared::submit_record(const RequestRecord& record) { records_->push(record); }

void RouterShared::flush_records() { records_->flush(); }

}  // namespace tessik::local_router::server
