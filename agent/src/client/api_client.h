// This computer's side of the cloud service's device API: one client bound to
// one API address, one operation per endpoint. The client holds no
// credentials; every device operation takes the device token, which travels
// only in the Authorization header. Nothing is retried here: back-off and the
// handling of a rejected token belong to the callers (the agent loop and the
// pairing wait).
//
// Operations share no mutable state; any number may run at once on one
// client (and its copies), which reuse pooled connections among them. Those
// connections belong to the runtime the requests ran on: a client must not
// outlive that runtime.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_error.h"
#include "client/tool_result.h"
#include "client/wire_records.h"
#include "support/awaitable.h"
#include "support/http_client.h"
#include "support/result.h"

namespace tessik::client {

struct ApiClientOptions {
  // From the start of a request until its answer has been read to the end.
  // The claim long poll asks the service to hold it for 25 s, well inside.
  std::chrono::milliseconds time_limit{40'000};
};

// How long the service may hold a claim before answering with no calls.
inline constexpr int kClaimWaitSeconds = 25;

class ApiClient {
 public:
  // Checks the address (see `parse_api_address`) and sets up TLS; sends
  // nothing. A TLS set-up failure gives its own description.
  static Result<ApiClient> create(std::string_view api_url, ApiClientOptions options = {});

  // "{address without trailing slashes}/api/v1".
  const std::string& base() const { return base_; }

  // POST {base}/pairing/start {"deviceName","platform":"macos"}, no token.
  support::awaitable<ApiResult<PairingStart>> start_pairing(std::string device_name) const;
  // POST {base}/pairing/{pairing id}/poll {"pollSecret"}, no token.
  support::awaitable<ApiResult<PairingPoll>> poll_pairing(std::string pairing_id, std::string poll_secret) const;
  // GET {base}/device/tool-calls?wait=25: the calls addressed to this computer.
  support::awaitable<ApiResult<std::vector<DeviceToolCall>>> claim_tool_calls(std::string token) const;
  // POST {base}/device/tool-calls/{id}/image with the PNG bytes as image/png.
  support::awaitable<ApiResult<StoredImage>> upload_tool_call_image(std::string token, std::string call_id,
                                                                    std::string png) const;
  // POST {base}/device/tool-calls/{id}/result; the answer must be JSON.
  support::awaitable<ApiResult<void>> post_tool_result(std::string token, std::string call_id, ToolResult result) const;
  // GET {base}/device/approvals.
  support::awaitable<ApiResult<std::vector<PendingApproval>>> pending_approvals(std::string token) const;
  // POST {base}/device/tool-calls/{id}/decision {"decision":"approve"|"deny"};
  // the answer must be JSON.
  support::awaitable<ApiResult<void>> decide(std::string token, std::string call_id, bool approve) const;

  // The common last step: sends a prepared request (adding no headers of
  // its own) within the time limit and gives the body of a 2xx answer.
  // 401 is Unauthorized (body unread); any other status outside 2xx is Api
  // with the first 500 characters of the body (empty when unreadable).
  support::awaitable<ApiResult<std::string>> send(support::HttpRequest request) const;

 private:
  ApiClient(std::string base, std::string request_base, support::HttpClient http, ApiClientOptions options)
      : base_(std::move(base)), request_base_(std::move(request_base)), http_(std::move(http)), options_(options) {}

  support::awaitable<ApiResult<std::string>> send_within_limit(support::HttpRequest request) const;
  // Sends and decodes the 2xx body as T; for void, checks only that it is JSON.
  template <class T>
  support::awaitable<ApiResult<T>> send_for(support::HttpRequest request) const;
  // "{base}/device/tool-calls/{call id}/{what}".
  std::string call_url(std::string_view call_id, std::string_view what) const;

  std::string base_;
  std::string request_base_;
  support::HttpClient http_;
  ApiClientOptions options_;
};

}  // namespace tessik::client
