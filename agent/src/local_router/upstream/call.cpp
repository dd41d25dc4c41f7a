#include "local_router/upstream/call.h"

#include <fmt/format.h>

#include <array>
#include <span>

#include "local_router/codec/anthropic_request.h"
#include "local_router/codec/complete_response.h"
#include "local_router/codec/json_out.h"
#include "local_router/codec/openai_request.h"
#include "local_router/codec/translation.h"
#include "local_router/upstream/failures.h"
#include "local_router/url_rules.h"

namespace tessik::local_router::upstream {

namespace {

struct Call {
  CallContext& context;
  Who who;
  const Backend* connection = nullptr;  // none for Ollama
  bool anthropic = false;               // the upstream's wire format
  // The request in the neutral model when the upstream speaks the other
  // format; none for a pass-through.
  const codec::Translation* translation = nullptr;
  PooledString url;
  std::string_view model;
  bool stream = false;
  std::chrono::milliseconds connect_timeout{};
};

bool is_content_type_text(std::string_view value) {
  for (char c : value)
    if (!((c >= 33 && c <= 126) || c == ' ' || c == '\t')) return false;
  return true;
}

std::optional<PooledString> content_type_of(const UpstreamResponse& response) {
  auto value = response.header("content-type");
  if (!value || !is_content_type_text(*value)) return std::nullopt;
  return PooledString(*value);
}

// The headers of the call: at most the content type, two Anthropic ones
// and the key.
struct CallHeaders {
  std::array<UpstreamHeader, 4> items;
  std::size_t count = 0;
  PooledString authorization;  // "Bearer {key}" for an OpenAI-compatible connection
  void add(std::string_view name, std::string_view value) { items[count++] = {name, value}; }
  std::span<const UpstreamHeader> view() const { return {items.data(), count}; }
};

void build_headers(const Call& call, CallHeaders& headers) {
  headers.add("content-type", "application/json");
  if (call.anthropic) {
    const auto& forward = call.context.forward;
    headers.add("anthropic-version", forward.anthropic_version ? std::string_view(*forward.anthropic_version)
                                                               : std::string_view("2023-06-01"));
    if (forward.anthropic_beta) headers.add("anthropic-beta", *forward.anthropic_beta);
  }
  if (call.connection) {
    if (call.connection->connection.kind == ConnectionKind::OpenAiCompatible) {
      headers.authorization.assign("Bearer ");
      headers.authorization.append(call.connection->key.expose());
      headers.add("authorization", headers.authorization);
    } else {
      headers.add("x-api-key", call.connection->key.expose());
    }
  }
}

// Why an attempt ends without a reply: a failure the fallback run may move
// past, or the end of the whole run.
using Stop = std::variant<UpstreamFailure, RunTimedOut>;

CallResult stopped(Stop stop) {
  return std::visit([](auto& why) -> CallResult { return std::move(why); }, stop);
}

bool timed_out(const support::HttpError& error) { return error.kind == support::HttpErrorKind::TimedOut; }

using Sent = std::variant<UpstreamResponse, Stop>;

// An answer to pass on: a success that may carry content.
bool is_answer(std::uint16_t status) { return status >= 200 && status <= 299 && status != 204 && status != 205; }
// A refusal or failure the upstream explains (its body may say why).
bool is_error(std::uint16_t status) { return status >= 400 && status <= 599; }

// The deadline of one wait: its own limit, or the run's end if that comes first.
Deadline after(const Call& call, std::chrono::milliseconds limit) {
  const auto now = std::chrono::steady_clock::now();
  const auto left = call.context.run_deadline - now;
  return left <= limit ? call.context.run_deadline : now + limit;
}

// Whether the whole run's time is up, after a wait that ran out of time:
// otherwise it was the wait's own limit.
bool run_over(const Call& call) { return std::chrono::steady_clock::now() >= call.context.run_deadline; }

// After a wait that ran out of time: the end of the run, or a failure of
// this attempt told with `phrase`.
Stop late(const Call& call, std::string_view phrase) {
  if (run_over(call)) return RunTimedOut{};
  return network_failure(call.who, phrase);
}

// Connects, sends and waits for the response head, all within the first-byte limit.
Task<Sent> post(const Call& call, std::string_view body) {
  CallHeaders headers;
  build_headers(call, headers);
  UpstreamRequest request;
  request.url = call.url;
  request.headers = headers.view();
  request.body = body;
  request.connect_timeout = call.connect_timeout;
  auto sent = co_await call.context.client->send(request, after(call, call.context.limits.first_byte_timeout));
  if (!sent) {
    if (timed_out(sent.failure())) co_return late(call, "did not answer in time");
    co_return Stop(network_failure(call.who, "could not be reached"));
  }
  co_return std::move(*sent);
}

// The failure an error status makes, with the body's explanation when it
// arrives in time.
Task<Stop> http_failure_of(const Call& call, UpstreamResponse& response) {
  const auto status = response.status();
  std::optional<std::string> body;
  if (status != 401 && status != 403) {
    auto read = co_await collect_capped(response, kMaxErrorBodyBytes, after(call, call.context.limits.total_timeout));
    if (auto* text = std::get_if<PooledString>(&read)) body.emplace(*text);
    const auto* e = std::get_if<CollectError>(&read);
    if (e && *e == CollectError::TimedOut && run_over(call)) co_return RunTimedOut{};
  }
  co_return http_failure(call.who, status, response.header("retry-after"), body, call.context.secrets());
}

// Waits for the next body piece within the first-byte limit.
using Piece = std::variant<PooledString, Stop, std::monostate>;  // monostate: the body ended
Task<Piece> next_piece(const Call& call, UpstreamResponse& response) {
  PooledString bytes;
  auto piece = co_await response.read_some(bytes, after(call, call.context.limits.first_byte_timeout));
  if (!piece) {
    if (timed_out(piece.failure())) co_return late(call, "did not start streaming in time");
    co_return Stop(network_failure(call.who, "dropped the connection"));
  }
  if (!*piece) co_return std::monostate{};
  co_return std::move(bytes);
}

Task<CallResult> whole_answer(const Call& call, UpstreamResponse response) {
  auto collected = co_await collect_capped(response, call.context.limits.max_upstream_bytes,
                                           after(call, call.context.limits.total_timeout));
  if (auto* e = std::get_if<CollectError>(&collected)) {
    if (*e == CollectError::TimedOut) co_return stopped(late(call, "did not finish answering in time"));
    if (*e == CollectError::Failed) co_return network_failure(call.who, "dropped the connection");
    UpstreamFailure failure;
    failure.message = fmt::format("{} sent a reply that is too large", call.who.label);
    failure.status = 502;
    failure.retryable = true;
    co_return failure;
  }
  auto& bytes = std::get<PooledString>(collected);
  UpstreamReply reply;
  if (!call.translation) {
    reply.status = response.status();
    reply.content_type = content_type_of(response);
    reply.body = std::move(bytes);
    co_return reply;
  }
  const codec::ResponseMeta meta{PooledString(call.context.request_id), PooledString(call.model), call.context.created};
  auto answer = codec::complete_response(call.anthropic, call.context.client_anthropic, meta, bytes, reply.body);
  if (!answer) co_return decode_failure(call.who, answer.failure(), call.context.secrets());
  reply.status = 200;
  reply.content_type = "application/json";
  co_return reply;
}

Task<CallResult> streamed_answer(const Call& call, UpstreamResponse response) {
  UpstreamReply reply;
  if (!call.translation) {
    auto piece = co_await next_piece(call, response);
    if (auto* stop = std::get_if<Stop>(&piece)) co_return stopped(std::move(*stop));
    if (std::holds_alternative<std::monostate>(piece))
      co_return network_failure(call.who, "closed the stream without sending anything");
    reply.status = response.status();
    reply.content_type = content_type_of(response);
    reply.first = std::move(std::get<PooledString>(piece));
    reply.response = std::move(response);
    co_return reply;
  }
  const codec::ResponseMeta meta{PooledString(call.context.request_id), PooledString(call.model), call.context.created};
  auto translator = std::make_unique<codec::StreamTranslator>(call.anthropic, call.context.client_anthropic, meta,
                                                              call.translation->include_usage);
  // The frames go through one buffer per thread: it is filled and emptied
  // with no wait in between, so no other request sees it.
  thread_local std::string out;
  for (;;) {
    auto piece = co_await next_piece(call, response);
    if (auto* stop = std::get_if<Stop>(&piece)) co_return stopped(std::move(*stop));
    if (std::holds_alternative<std::monostate>(piece))
      co_return network_failure(call.who, "closed the stream without sending anything");
    out.clear();
    if (auto e = translator->feed(std::get<PooledString>(piece), out))
      co_return decode_failure(call.who, *e, call.context.secrets());
    if (out.empty()) continue;
    reply.status = 200;
    reply.content_type = "text/event-stream";
    reply.first.assign(out);
    reply.response = std::move(response);
    reply.translator = std::move(translator);
    co_return reply;
  }
}

bool mentions_stream_options(std::string_view message) {
  std::string lower(message);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower.find("stream_options") != std::string::npos;
}

}  // namespace

std::vector<std::string> CallContext::secrets() const {
  std::vector<std::string> keys;
  for (const auto& b : config->backends) keys.push_back(b.key.expose());
  return keys;
}

const TranslationOutcome& CallContext::translation() {
  if (!translation_) translation_.emplace(codec::translate_request(body, client_anthropic));
  return *translation_;
}

Task<std::variant<PooledString, CollectError>> collect_capped(UpstreamResponse& response, std::uint64_t cap,
                                                              Deadline deadline) {
  PooledString body;
  for (;;) {
    // At most one byte over the cap is read, which is enough to tell.
    const std::uint64_t left = cap - std::min<std::uint64_t>(cap, body.size());
    const std::size_t want =
        left >= UpstreamResponse::kPieceBytes ? UpstreamResponse::kPieceBytes : static_cast<std::size_t>(left) + 1;
    auto piece = co_await response.read_some(body, deadline, want);
    if (!piece) co_return timed_out(piece.failure()) ? CollectError::TimedOut : CollectError::Failed;
    if (!*piece) co_return std::move(body);
    if (body.size() > cap) co_return CollectError::TooLarge;
  }
}

Task<CallResult> attempt(CallContext& context, const RouteCandidate& candidate, Destination destination) {
  Call call{context, {}, destination.connection, destination.anthropic, nullptr, {}, candidate.model, false, {}};
  if (call.connection) {
    call.who.label = call.connection->connection.label;
    call.connect_timeout = kCloudConnectTimeout;
  } else {
    call.who = {"Ollama", true, context.config->ollama_url};
    call.connect_timeout = kOllamaConnectTimeout;
  }
  if (call.anthropic != context.client_anthropic) {
    const auto& translation = context.translation();
    if (!translation) {
      context.codec_error = translation.failure();
      UpstreamFailure failure;
      failure.message = translation.failure().message;
      failure.status = 400;
      co_return failure;
    }
    call.translation = &translation.value();
  }

  const std::string& base = call.connection ? call.connection->connection.base_url : context.config->ollama_url;
  call.url.assign(url_base(base));
  if (call.connection)
    call.url.append(call.anthropic ? "/v1/messages" : "/chat/completions");
  else
    call.url.append(call.anthropic ? "/v1/messages" : "/v1/chat/completions");
  call.stream = call.translation ? call.translation->stream : context.stream;

  // The body, once per sending: the client's own with this candidate's
  // model, or the translated request written in the upstream's format.
  const auto encode = [&](bool include_usage) {
    PooledString text;
    if (!call.translation) {
      codec::append_canonical_with(context.body, "model", call.model, text);
    } else if (call.anthropic) {
      codec::anthropic::upstream_body(call.translation->request, call.model, text);
    } else {
      codec::openai::upstream_body(call.translation->request, call.model, include_usage, text);
    }
    return text;
  };

  auto body = encode(true);
  auto sent = co_await post(call, body);
  if (auto* stop = std::get_if<Stop>(&sent)) co_return stopped(std::move(*stop));
  auto response = std::move(std::get<UpstreamResponse>(sent));
  // Anything else (an interim 1xx, a 204 or 205 without content, a
  // redirect, which is never followed, a 304) is no answer to a chat request.
  if (!is_answer(response.status()) && !is_error(response.status()))
    co_return unusable_status(call.who, response.status());
  if (!is_answer(response.status())) {
    auto stop = co_await http_failure_of(call, response);
    // Some OpenAI-compatible servers refuse the usage option of streams.
    const auto* failure = std::get_if<UpstreamFailure>(&stop);
    if (!(failure && call.translation && !call.anthropic && failure->status == 400 &&
          mentions_stream_options(failure->message)))
      co_return stopped(std::move(stop));
    response = UpstreamResponse();
    body = encode(false);
    sent = co_await post(call, body);
    if (auto* again = std::get_if<Stop>(&sent)) co_return stopped(std::move(*again));
    response = std::move(std::get<UpstreamResponse>(sent));
    if (!is_answer(response.status()) && !is_error(response.status()))
      co_return unusable_status(call.who, response.status());
    if (!is_answer(response.status())) co_return stopped(co_await http_failure_of(call, response));
  }
  if (call.stream) co_return co_await streamed_answer(call, std::move(response));
  co_return co_await whole_answer(call, std::move(response));
}

}  // namespace tessik::local_router::upstream
