/*
 * Covers the wait between showing a pairing code and receiving device credentials.
 * wait_for_approval sleeps, polls the fake cloud, and either goes on or returns. One test holds
 * the sleeper and lets the waits through singly, to pin the order of waits and polls. The other
 * lets time run freely and checks which answers end the wait and with what text.
 */
#include "agent/pairing_wait.h"

#include <gtest/gtest.h>

#include "support/async.h"
#include "test_support/fake_cloud.h"
#include "test_support/fake_sleeper.h"
#include "test_support/run_async.h"

namespace tessik::agent {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

class PairingWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = client::ApiClient::create(cloud.url());
    ASSERT_TRUE(made) << made.error();
    client.emplace(std::move(*made));
  }

  std::future<Result<credentials::DeviceCredentials>> start() {
    // The base URL passed here differs from the one the client talks to, so the test can tell that
    // the credentials carry this argument.
    return test::start_async(async, wait_for_approval(*client, "http://127.0.0.1:1/base", pairing, sleeper));
  }

  // The slash in the id "pair/7" is escaped to %2F, which keeps it inside one path segment.
  static constexpr std::string_view kPollPath = "/api/v1/pairing/pair%2F7/poll";
  const client::PairingStart pairing{"ABCD-1234", "pair/7", "poll-secret", "2030-01-01T00:00:00Z"};
  // The runtime goes last: what ran on it (the client's connections, the
  // sleeper's waits) goes before it.
  support::Runtime async{2};
  test::FakeCloud cloud;
  test::FakeSleeper sleeper;
  std::optional<client::ApiClient> client;
};

TEST_F(PairingWaitTest, PollsEveryTwoSecondsUntilApproved) {
  cloud.reply("POST", std::string(kPollPath), FakeReply::json(200, R"({"status":"pending"})"));
  // Neither an unreadable body nor an unknown status ends the wait when the reply is a 200; both
  // are treated like pending.
  cloud.reply("POST", std::string(kPollPath), FakeReply::json(200, "not json"));
  cloud.reply("POST", std::string(kPollPath), FakeReply::json(200, R"({"status":"revoked"})"));
  cloud.reply("POST", std::string(kPollPath),
              FakeReply::json(200, R"({"status":"approved","deviceId":"dev-1","workspaceId":"ws-1",)"
                                   R"("deviceToken":"tok-\u00e9","userCode":"ABCD-1234"})"));
  // Set before the wait starts, otherwise the first sleep could pass before the test has looked.
  sleeper.hold(kPairingPollPeriod);
  auto waited = start();

  // The first poll goes out only after the first wait.
  ASSERT_TRUE(sleeper.wait_for_sleeps(1));
  EXPECT_TRUE(cloud.requests().empty());
  // Each release lets one wait through to one poll, and the next wait must have begun before it is
  // released in turn. The fourth poll is approved, so no fifth wait follows.
  for (std::size_t poll = 1; poll <= 4; ++poll) {
    sleeper.release();
    ASSERT_TRUE(cloud.wait_for("POST", kPollPath, poll));
    if (poll < 4) {
      ASSERT_TRUE(sleeper.wait_for_sleeps(poll + 1));
    }
  }

  auto approved = test::get_within(waited);
  ASSERT_TRUE(approved) << approved.error();
  // The userCode in the reply is extra and does not disturb the result; the escaped letter in the
  // token arrives decoded.
  EXPECT_EQ(*approved, (credentials::DeviceCredentials{"http://127.0.0.1:1/base", "dev-1", "ws-1", "tok-\u00e9"}));
  for (const auto d : sleeper.sleeps()) EXPECT_EQ(d, 2s);
  for (const auto& request : cloud.requests()) {
    EXPECT_EQ(request.body, R"({"pollSecret":"poll-secret"})");
    // The device has no token yet, so the poll secret in the body is what identifies it.
    EXPECT_FALSE(request.header("authorization"));
  }
}

TEST_F(PairingWaitTest, EndingAnswers) {
  struct Case {
    FakeReply reply;
    std::string error;
  };
  // Unlike the claim loop, which backs off and retries after a 500, this wait gives up on an error
  // status.
  const Case cases[] = {
      {FakeReply::json(200, R"({"status":"expired"})"), "pairing code expired; start again"},
      {FakeReply::json(200, R"({"status":"consumed","extra":1})"), "pairing was already completed elsewhere"},
      {FakeReply::text(401, "no"), "device token rejected (revoked or invalid)"},
      {FakeReply::text(404, "unknown pairing"), "API returned 404: unknown pairing"},
      {FakeReply::text(500, "oops"), "API returned 500: oops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A pending answer comes first, so the ending is met in the middle of polling. Both replies
    // are used up, and the next case starts with an empty queue.
    cloud.reply("POST", std::string(kPollPath), FakeReply::json(200, R"({"status":"pending"})"));
    cloud.reply("POST", std::string(kPollPath), c.reply);
    auto waited = start();
    auto ended = test::get_within(waited);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), c.error);
  }
}

}  // namespace
}  // namespace tessik::agent
