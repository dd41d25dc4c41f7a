#include "client/api_client.h"

#include <memory>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "client/api_address.h"
#include "support/async.h"
#include "support/json_record.h"
#include "support/json_write.h"
#include "support/text.h"

namespace tessik::client {

namespace {

using support::awaitable;
using support::HttpRequest;

// Far above any list of calls or approvals the service sends; a reply beyond
// it is refused rather than held in memory.
constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;
// An error reply is shown in its first 500 characters, which take at most
// four bytes each: nothing after the first 2000 bytes can be shown.
constexpr std::size_t kErrorBodyChars = 500;
constexpr std::size_t kErrorBodyBytes = 4 * kErrorBodyChars;

std::string sending_failed(std::string_view url) { return fmt::format("error sending request for url ({})", url); }
std::string decoding_failed(std::string_view url) {
  return fmt::format("error decoding response body for url ({})", url);
}
std::string reading_failed(std::string_view url, std::string_view why) {
  return fmt::format("error reading response body for url ({}): {}", url, why);
}

// A header value must not be able to end its line and start another.
bool fits_in_header(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

HttpRequest prepare(std::string method, std::string url, const std::string* token) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (token) request.headers.push_back({"authorization", "Bearer " + *token});
  return request;
}

HttpRequest with_json(HttpRequest request, const nlohmann::ordered_json& body) {
  request.headers.push_back({"content-type", "application/json"});
  request.body = support::json::compact(body);
  return request;
}

// Reads the body to its end, at most `limit` bytes; with `keep_partial` a
// longer body gives its first `limit` bytes instead of an error.
awaitable<Result<std::string>> read_body(support::HttpResponse& response, std::size_t limit, bool keep_partial) {
  std::string body;
  for (;;) {
    auto piece = co_await response.read_some();
    if (!piece) co_return std::move(piece).take_error();
    if (!*piece) co_return body;
    body += **piece;
    if (body.size() > limit) {
      if (!keep_partial) co_return fail("the reply is larger than {} bytes", limit);
      body.resize(limit);
      co_return body;
    }
  }
}

// How far one exchange got, so a time-out can be told apart: before the
// answer's head, or while its body was read.
struct Progress {
  std::optional<std::uint16_t> status;
};

awaitable<ApiResult<std::string>> exchange(const support::HttpClient& http, HttpRequest request,
                                           std::shared_ptr<Progress> progress) {
  const std::string url = request.url;
  auto sent = co_await http.send(std::move(request));
  if (!sent) co_return ClientError::network(sending_failed(url));
  auto& response = **sent;
  const std::uint16_t status = response.status();
  progress->status = status;
  if (status == 401) co_return ClientError::unauthorized();
  if (status >= 200 && status <= 299) {
    auto body = co_await read_body(response, kMaxReplyBytes, false);
    if (!body) co_return ClientError::network(reading_failed(url, body.error()));
    co_return std::move(*body);
  }
  auto body = co_await read_body(response, kErrorBodyBytes, true);
  std::string text;
  if (body) text = support::take_chars(support::decode_utf8_lossy(*body), kErrorBodyChars);
  co_return ClientError::api(status, std::move(text));
}

}  // namespace

Result<ApiClient> ApiClient::create(std::string_view api_url, ApiClientOptions options) {
  auto address = TESSIK_TRY(parse_api_address(api_url));
  auto http = TESSIK_TRY(support::HttpClient::create());
  return ApiClient(std::move(address.base), std::move(address.request_base), std::move(http), options);
}

// The operations are plain functions that prepare their request and hand it
// to a coroutine by move: GCC 12 destroys a braced-list argument of a
// coroutine twice, and callers like to write one (`ToolResult{true, "..."}`).

awaitable<ApiResult<std::string>> ApiClient::send(HttpRequest request) const {
  return send_within_limit(std::move(request));
}

awaitable<ApiResult<std::string>> ApiClient::send_within_limit(HttpRequest request) const {
  const std::string url = request.url;
  for (const auto& header : request.headers)
    if (!fits_in_header(header.value)) co_return ClientError::network(sending_failed(url));
  auto progress = std::make_shared<Progress>();
  auto finished = co_await support::on_strand(
      support::with_timeout(exchange(http_, std::move(request), progress), options_.time_limit));
  if (finished) co_return std::move(*finished);
  if (!progress->status) co_return ClientError::network(sending_failed(url));
  if (*progress->status >= 200 && *progress->status <= 299)
    co_return ClientError::network(reading_failed(url, "operation timed out"));
  co_return ClientError::api(*progress->status, "");
}

template <class T>
awaitable<ApiResult<T>> ApiClient::send_for(HttpRequest request) const {
  const std::string url = request.url;
  auto sent = co_await send_within_limit(std::move(request));
  if (!sent) co_return std::move(sent).take_error();
  if constexpr (std::is_void_v<T>) {
    // The answer's content is ignored, but it must be JSON.
    if (!support::json::parse(*sent)) co_return ClientError::network(decoding_failed(url));
    co_return ApiResult<void>{};
  } else {
    auto decoded = support::json::read_text<T>(*sent);
    if (!decoded) co_return ClientError::network(decoding_failed(url));
    co_return std::move(*decoded);
  }
}

awaitable<ApiResult<PairingStart>> ApiClient::start_pairing(std::string device_name) const {
  nlohmann::ordered_json body;
  body["deviceName"] = std::move(device_name);
  body["platform"] = "macos";
  return send_for<PairingStart>(with_json(prepare("POST", request_base_ + "/pairing/start", nullptr), body));
}

awaitable<ApiResult<PairingPoll>> ApiClient::poll_pairing(std::string pairing_id, std::string poll_secret) const {
  nlohmann::ordered_json body;
  body["pollSecret"] = std::move(poll_secret);
  return send_for<PairingPoll>(
      with_json(prepare("POST", request_base_ + "/pairing/" + path_segment(pairing_id) + "/poll", nullptr), body));
}

awaitable<ApiResult<std::vector<DeviceToolCall>>> ApiClient::claim_tool_calls(std::string token) const {
  return send_for<std::vector<DeviceToolCall>>(
      prepare("GET", fmt::format("{}/device/tool-calls?wait={}", request_base_, kClaimWaitSeconds), &token));
}

awaitable<ApiResult<StoredImage>> ApiClient::upload_tool_call_image(std::string token, std::string call_id,
                                                                    std::string png) const {
  auto request = prepare("POST", call_url(call_id, "image"), &token);
  request.headers.push_back({"content-type", "image/png"});
  request.body = std::move(png);
  return send_for<StoredImage>(std::move(request));
}

awaitable<ApiResult<void>> ApiClient::post_tool_result(std::string token, std::string call_id,
                                                       ToolResult result) const {
  return send_for<void>(with_json(prepare("POST", call_url(call_id, "result"), &token), to_json(result)));
}

awaitable<ApiResult<std::vector<PendingApproval>>> ApiClient::pending_approvals(std::string token) const {
  return send_for<std::vector<PendingApproval>>(prepare("GET", request_base_ + "/device/approvals", &token));
}

awaitable<ApiResult<void>> ApiClient::decide(std::string token, std::string call_id, bool approve) const {
  nlohmann::ordered_json body;
  body["decision"] = approve ? "approve" : "deny";
  return send_for<void>(with_json(prepare("POST", call_url(call_id, "decision"), &token), body));
}

std::string ApiClient::call_url(std::string_view call_id, std::string_view what) const {
  return fmt::format("{}/device/tool-calls/{}/{}", request_base_, path_segment(call_id), what);
}

}  // namespace tessik::client
