/*
 * Runs the API client against a local fake server and checks both directions of the exchange. A
 * test queues replies by method and path, runs client calls to completion on the async runtime,
 * then compares the decoded values or errors and, where it matters, the requests the server
 * recorded. Replies queued for the same method and path are used up in order, so the order of the
 * calls must match the order of the setup. The later tests cover error statuses, undecodable
 * bodies, failed connections, time limits and TLS.
 */
#include "client/api_client.h"

#include <gtest/gtest.h>

#include "support/async.h"
#include "test_support/fake_cloud.h"
#include "test_support/run_async.h"

namespace tessik::client {
namespace {

using test::FakeCloud;
using test::FakeReply;
using test::run_async;

class ApiClientTest : public ::testing::Test {
 protected:
  // Adds a slash to the server's address, so each client made here also relies on trailing slashes
  // being trimmed. ADD_FAILURE does not leave the function and there is no client to return after
  // an error, so the process is ended instead.
  ApiClient make(ApiClientOptions options = {}) {
    auto client = ApiClient::create(cloud.url() + "/", options);
    if (!client) {
      ADD_FAILURE() << client.error();
      std::terminate();
    }
    return std::move(*client);
  }
  // Builds the full URL that error messages are expected to quote. The path must already be
  // escaped and include any query.
  std::string url(std::string_view path) const { return cloud.url() + "/api/v1" + std::string(path); }

  FakeCloud cloud;
  // Declared after `cloud`, so it is destroyed first, while the server object still exists.
  support::Runtime async{2};
};

TEST_F(ApiClientTest, ConstructionChecksTheAddressAndSendsNothing) {
  // The client is built without any server set up on this port, so creation must succeed on the
  // address alone.
  auto client = ApiClient::create("http://localhost:1///");
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->base(), "http://localhost:1/api/v1");
  auto refused = ApiClient::create("http://192.168.1.10:8080");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "API URL must use https (http is allowed only for localhost)");
  EXPECT_EQ(ApiClient::create("::").error(), "invalid API URL");
}

TEST_F(ApiClientTest, EachOperationSendsItsRequest) {
  // Replies are keyed by the escaped path without the query: the one for "/device/tool-calls"
  // answers the request sent with "?wait=25".
  cloud.reply("POST", "/api/v1/pairing/start",
              FakeReply::json(200, R"({"userCode":"ABCD-1234","pairingId":"p/1","pollSecret":"s3cret",)"
                                   R"("expiresAt":"2030-01-01T00:00:00Z","interval":2})"));
  cloud.reply("POST", "/api/v1/pairing/p%2F1/poll", FakeReply::json(200, R"({"status":"pending"})"));
  cloud.reply("GET", "/api/v1/device/tool-calls",
              FakeReply::json(200, R"([{"id":"c 1","tool":"read_clipboard","risk":"read","args":{}}])"));
  cloud.reply("POST", "/api/v1/device/tool-calls/c%201/image",
              FakeReply::json(200, R"({"imageId":"img-9","mediaType":"image/png","width":2,"height":3,"byteSize":4})"));
  // The result and decision calls need a JSON body in the answer but accept different values: an
  // object here, null and true below.
  cloud.reply("POST", "/api/v1/device/tool-calls/c%201/result", FakeReply::json(200, "{}"));
  cloud.reply("GET", "/api/v1/device/approvals", FakeReply::json(200, "[]"));
  cloud.reply("POST", "/api/v1/device/tool-calls/%2E%2E/decision", FakeReply::json(200, "null"));
  cloud.reply("POST", "/api/v1/device/tool-calls/a1/decision", FakeReply::json(200, "true"));
  const auto client = make();

  auto started = run_async(async, client.start_pairing("Büro-Mac \"2\""));
  ASSERT_TRUE(started) << started.failure().display();
  EXPECT_EQ(started->user_code, "ABCD-1234");
  EXPECT_EQ(started->pairing_id, "p/1");
  EXPECT_EQ(started->expires_at, "2030-01-01T00:00:00Z");
  // The id comes from the first answer, so "p/1" has to travel back as "p%2F1" in the path.
  auto polled = run_async(async, client.poll_pairing(started->pairing_id, started->poll_secret));
  ASSERT_TRUE(polled) << polled.failure().display();
  EXPECT_EQ(polled->status, PairingPoll::Status::Pending);
  auto calls = run_async(async, client.claim_tool_calls("tok-1"));
  ASSERT_TRUE(calls) << calls.failure().display();
  ASSERT_EQ(calls->size(), 1u);
  // The length is given because the bytes contain NULs. Without it the string would stop after the
  // 8 bytes before the first NUL, and the upload would not show that all 16 arrive.
  const std::string png("\x89PNG\r\n\x1a\n\0\0binary", 16);
  auto stored = run_async(async, client.upload_tool_call_image("tok-1", "c 1", png));
  ASSERT_TRUE(stored) << stored.failure().display();
  EXPECT_EQ(stored->image_id, "img-9");
  auto posted = run_async(async, client.post_tool_result("tok-1", "c 1", ToolResult{true, "out\u00e9"}));
  ASSERT_TRUE(posted) << posted.failure().display();
  auto approvals = run_async(async, client.pending_approvals("tok-1"));
  ASSERT_TRUE(approvals) << approvals.failure().display();
  EXPECT_TRUE(approvals->empty());
  // An id of ".." must reach the server as "%2E%2E" and still name the call, not a parent path.
  // The false argument becomes "deny" in the body.
  auto denied = run_async(async, client.decide("tok-1", "..", false));
  ASSERT_TRUE(denied) << denied.failure().display();
  auto approved = run_async(async, client.decide("tok-1", "a1", true));
  ASSERT_TRUE(approved) << approved.failure().display();

  const auto sent = cloud.requests();
  // Must stay an ASSERT: the loop below indexes `expected` by the number of requests sent, and a
  // ninth request would read past its eight rows.
  ASSERT_EQ(sent.size(), 8u);
  // The image body is a view made from the std::string `png`, so it keeps its length and its NUL
  // bytes.
  struct Expected {
    std::string_view method, target, content_type, body;
    // False for the two pairing calls, which happen before the device has a token and must carry
    // no Authorization header.
    bool token;
  };
  const Expected expected[] = {
      {"POST", "/api/v1/pairing/start", "application/json", R"({"deviceName":"Büro-Mac \"2\"","platform":"macos"})",
       false},
      {"POST", "/api/v1/pairing/p%2F1/poll", "application/json", R"({"pollSecret":"s3cret"})", false},
      {"GET", "/api/v1/device/tool-calls?wait=25", "", "", true},
      {"POST", "/api/v1/device/tool-calls/c%201/image", "image/png", png, true},
      {"POST", "/api/v1/device/tool-calls/c%201/result", "application/json", R"({"ok":true,"output":"outé"})", true},
      {"GET", "/api/v1/device/approvals", "", "", true},
      {"POST", "/api/v1/device/tool-calls/%2E%2E/decision", "application/json", R"({"decision":"deny"})", true},
      {"POST", "/api/v1/device/tool-calls/a1/decision", "application/json", R"({"decision":"approve"})", true},
  };
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(expected[i].target);
    EXPECT_EQ(sent[i].method, expected[i].method);
    EXPECT_EQ(sent[i].target, expected[i].target);
    // A missing header counts as empty here, which is what the GET rows expect.
    EXPECT_EQ(sent[i].header("content-type").value_or(""), expected[i].content_type);
    EXPECT_EQ(sent[i].body, expected[i].body);
    // Compares optionals, so a call without a token must leave the header out; sending an empty
    // one would fail.
    EXPECT_EQ(sent[i].header("authorization"),
              expected[i].token ? std::optional<std::string>("Bearer tok-1") : std::nullopt);
  }
}

TEST_F(ApiClientTest, StatusesMapToTheErrorCases) {
  std::string long_body;
  // Alternates one-byte and two-byte characters, giving 600 characters in 900 bytes, so that a cut
  // by bytes and a cut by characters give different results.
  for (int i = 0; i < 600; ++i) long_body += i % 2 ? "\u00e9" : "x";
  cloud.reply("POST", "/api/v1/pairing/start", FakeReply::text(401, "who are you"));
  // The four replies for this path are taken one per `pending_approvals` call, in this order: 404,
  // 500, 302, 503.
  cloud.reply("GET", "/api/v1/device/approvals", FakeReply::text(404, long_body));
  cloud.reply("GET", "/api/v1/device/approvals", FakeReply::cut_body(500, "internal error, details follow", 8));
  cloud.reply("GET", "/api/v1/device/approvals",
              FakeReply{302, "", {{"Location", "https://elsewhere.example/steal"}}, FakeReply::Mode::Whole, 0});
  cloud.reply("GET", "/api/v1/device/approvals", FakeReply::text(503, "\xff\xfe busy"));
  const auto client = make();

  auto unauthorized = run_async(async, client.start_pairing("Mac"));
  ASSERT_FALSE(unauthorized);
  // A 401 has its own error case, and the server's text "who are you" is dropped. It applies to a
  // pairing call too, although no token was sent.
  EXPECT_EQ(unauthorized.failure(), ClientError::unauthorized());
  EXPECT_EQ(unauthorized.failure().display(), "device token rejected (revoked or invalid)");

  auto not_found = run_async(async, client.pending_approvals("t"));
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.failure().kind, ClientError::Kind::Api);
  EXPECT_EQ(not_found.failure().status, 404);
  // The first 500 characters take 750 bytes; a limit of 500 bytes would keep fewer of them.
  std::string first_500;
  for (int i = 0; i < 500; ++i) first_500 += i % 2 ? "\u00e9" : "x";
  EXPECT_EQ(not_found.failure().text, first_500);
  EXPECT_EQ(not_found.failure().display(), "API returned 404: " + first_500);

  auto unreadable = run_async(async, client.pending_approvals("t"));
  ASSERT_FALSE(unreadable);
  // When the body of an error answer breaks off, the status is still reported and the text is left
  // empty. It does not turn into a network error.
  EXPECT_EQ(unreadable.failure(), ClientError::api(500, ""));

  // A redirect is an answer like any other: never followed with the token.
  auto redirected = run_async(async, client.pending_approvals("t"));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.failure(), ClientError::api(302, ""));

  auto garbled = run_async(async, client.pending_approvals("t"));
  ASSERT_FALSE(garbled);
  // Each of the two bytes that are not valid UTF-8 becomes one replacement character, and the
  // readable rest is kept.
  EXPECT_EQ(garbled.failure(), ClientError::api(503, "\ufffd\ufffd busy"));

  // Five calls make five requests, so none of these error answers leads to a retry.
  EXPECT_EQ(cloud.requests().size(), 5u);
}

TEST_F(ApiClientTest, SuccessfulAnswersThatCannotBeDecodedAreNetworkErrors) {
  // 204 counts as success, but its empty body is not JSON, so the call still fails to decode.
  cloud.reply("POST", "/api/v1/device/tool-calls/c1/result", FakeReply::text(204, ""));
  cloud.reply("POST", "/api/v1/device/tool-calls/c1/decision", FakeReply::text(204, ""));
  cloud.reply("POST", "/api/v1/device/tool-calls/c1/decision", FakeReply::text(200, "ok"));
  cloud.reply("GET", "/api/v1/device/tool-calls", FakeReply::json(200, R"([{"id":"c1","tool":"t","risk":"read"}])"));
  cloud.reply("POST", "/api/v1/pairing/p1/poll", FakeReply::json(200, R"({"status":"revoked"})"));
  cloud.reply("POST", "/api/v1/pairing/p1/poll",
              FakeReply::json(200, R"({"status":"approved","deviceId":"d","workspaceId":"w"})"));
  cloud.reply("GET", "/api/v1/device/approvals", FakeReply::cut_body(200, "[]    ", 1));
  const auto client = make();

  // Builds the expected error. The message names the URL but not what was wrong with the body, so
  // the same text covers empty, malformed and incomplete answers.
  const auto decoding = [&](std::string_view path) {
    return ClientError::network("error decoding response body for url (" + url(path) + ")");
  };
  auto no_body = run_async(async, client.post_tool_result("t", "c1", ToolResult{true, "x"}));
  ASSERT_FALSE(no_body);
  EXPECT_EQ(no_body.failure(), decoding("/device/tool-calls/c1/result"));
  EXPECT_EQ(no_body.failure().display(),
            "network error: error decoding response body for url (" + url("/device/tool-calls/c1/result") + ")");
  auto decided = run_async(async, client.decide("t", "c1", true));
  ASSERT_FALSE(decided);
  EXPECT_EQ(decided.failure(), decoding("/device/tool-calls/c1/decision"));
  auto not_json = run_async(async, client.decide("t", "c1", true));
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.failure(), decoding("/device/tool-calls/c1/decision"));
  auto missing_args = run_async(async, client.claim_tool_calls("t"));
  ASSERT_FALSE(missing_args);
  // The quoted URL includes the query, unlike the path the reply was queued under.
  EXPECT_EQ(missing_args.failure(), decoding("/device/tool-calls?wait=25"));
  auto unknown_status = run_async(async, client.poll_pairing("p1", "s"));
  ASSERT_FALSE(unknown_status);
  EXPECT_EQ(unknown_status.failure(), decoding("/pairing/p1/poll"));
  // Takes the second queued poll reply, where the status is "approved" but the device token is
  // absent. It must not be reported as an approval.
  auto no_token = run_async(async, client.poll_pairing("p1", "s"));
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.failure(), decoding("/pairing/p1/poll"));

  auto cut = run_async(async, client.pending_approvals("t"));
  ASSERT_FALSE(cut);
  // A success whose body breaks off is a reading error, not a decoding error. Its text ends with a
  // reason that is not fixed here, hence the check of the beginning only.
  EXPECT_EQ(cut.failure().kind, ClientError::Kind::Network);
  EXPECT_TRUE(
      cut.failure().text.starts_with("error reading response body for url (" + url("/device/approvals") + "): "))
      << cut.failure().text;
}

TEST_F(ApiClientTest, FailuresToSendNameTheUrlAndNeverTheToken) {
  // A port that was free a moment ago: nothing listens there.
  std::string closed_url;
  {
    // The inner scope destroys this server before the client connects, which closes its port. The
    // URL is copied out first because it is needed afterwards.
    FakeCloud gone;
    closed_url = gone.url();
  }
  auto client = ApiClient::create(closed_url);
  ASSERT_TRUE(client) << client.error();
  auto refused = run_async(async, client->claim_tool_calls("secret-token"));
  ASSERT_FALSE(refused);
  // Comparing the whole error also shows that the token does not appear in it.
  EXPECT_EQ(refused.failure(), ClientError::network("error sending request for url (" + closed_url +
                                                    "/api/v1/device/tool-calls?wait=25)"));

  // A token that would end its header line is not sent at all.
  auto injected = run_async(async, make().pending_approvals("tok\r\nX-Evil: 1"));
  ASSERT_FALSE(injected);
  // The message is the same as for a refused connection, so it does not reveal that the token was
  // the cause.
  EXPECT_EQ(injected.failure(),
            ClientError::network("error sending request for url (" + url("/device/approvals") + ")"));
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(ApiClientTest, TheTimeLimitCoversTheWholeExchange) {
  // This answer is held back entirely, while the two below stall partway through the body.
  // Together they show the limit applying before and after the head arrives.
  cloud.reply("GET", "/api/v1/device/tool-calls", FakeReply::held(FakeReply::json(200, "[]")));
  cloud.reply("GET", "/api/v1/device/approvals", FakeReply::stalled_body(200, "[]   ", 1));
  cloud.reply("GET", "/api/v1/device/approvals", FakeReply::stalled_body(500, "overloaded", 4));
  // Keeps the test short, since each of the three calls below is expected to run until its limit
  // ends it.
  const auto client = make({.time_limit = std::chrono::milliseconds(300)});

  auto no_head = run_async(async, client.claim_tool_calls("t"));
  ASSERT_FALSE(no_head);
  // With no head received, the timeout is reported as a failure to send. Once a head has arrived,
  // as in the next call, it is a failure to read the body.
  EXPECT_EQ(no_head.failure(),
            ClientError::network("error sending request for url (" + url("/device/tool-calls?wait=25") + ")"));
  auto no_body = run_async(async, client.pending_approvals("t"));
  ASSERT_FALSE(no_body);
  EXPECT_EQ(no_body.failure(), ClientError::network("error reading response body for url (" + url("/device/approvals") +
                                                    "): operation timed out"));
  auto no_error_body = run_async(async, client.pending_approvals("t"));
  ASSERT_FALSE(no_error_body);
  // The status 500 was received before the stall, so it takes precedence over the timeout, and the
  // text is empty.
  EXPECT_EQ(no_error_body.failure(), ClientError::api(500, ""));
  // Comes after the checks, so that the held answer cannot arrive while the limit is being tested.
  cloud.release();
}

TEST_F(ApiClientTest, CertificatesTheSystemDoesNotTrustAreRefused) {
  FakeCloud tls_cloud(FakeCloud::Options{.tls = true});
  // The reply would decode to a valid empty list, so a client that accepted the certificate would
  // succeed and fail this test.
  tls_cloud.always("GET", "/api/v1/device/approvals", FakeReply::json(200, "[]"));
  auto client = ApiClient::create(tls_cloud.url());
  ASSERT_TRUE(client) << client.error();
  auto listed = run_async(async, client->pending_approvals("secret-token"));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.failure(),
            ClientError::network("error sending request for url (" + tls_cloud.url() + "/api/v1/device/approvals)"));
  // The connection must fail before any HTTP request is sent, so the server has seen neither the
  // request nor its token.
  EXPECT_TRUE(tls_cloud.requests().empty());
}

}  // namespace
}  // namespace tessik::client
