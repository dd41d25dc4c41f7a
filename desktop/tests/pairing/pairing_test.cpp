/*
 * Drives pairing and unpairing through the main window's commands against a fake cloud.
 * start_pairing posts the device name and returns the code to show; a background task then polls
 * on the test's clock until the cloud approves or ends the pairing. The tests follow each outcome
 * into the keychain, the events the windows hear and the agent loop. Poll replies are queued after
 * start_pairing and before next_poll, because no poll goes out until the clock has moved by 2 s.
 */
#include "desktop/pairing/pairing.h"

#include <string>

#include "runner/runner_fixture.h"

namespace tessik::desktop::pairing {
namespace {

using namespace std::chrono_literals;
using tessik::test::FakeReply;

const std::string kStart = "/api/v1/pairing/start";
const std::string kPoll = "/api/v1/pairing/p-1/poll";

// An unpaired computer whose windows listen for what pairing tells them.
struct Unpaired : test::PairedShell {
  // The credentials are cleared first so that the tests begin unpaired, whatever the base fixture
  // stored; those that need an older pairing call pair() themselves.
  Unpaired() {
    EXPECT_TRUE(credentials::clear(t.keychain));
    t.listen_everywhere({"paired", "pairing-failed"});
    // The pairingId becomes part of the poll path and the pollSecret its body. Neither reaches the
    // page, and the unknown field must be ignored.
    cloud.always("POST", kStart,
                 FakeReply::json(200, R"({"userCode":"ABCD-1234","pairingId":"p-1","pollSecret":"s3cret",)"
                                      R"("expiresAt":"2030-01-01T00:10:00Z","extra":1})"));
  }

  commands::Outcome start(const std::string& api_url, const std::string& name = "Studio Mac") {
    return t.invoke("main", "start_pairing", {{"apiUrl", api_url}, {"deviceName", name}});
  }
  // Lets the pairing task make its next poll, 2 s after the last; `waits`
  // counts it with the other tasks that wait on the clock (a running loop's).
  void next_poll(std::size_t polls_so_far, int waits = 1) {
    // The task has to be in its wait before the clock moves. A wait counts its 2 s from the moment
    // it begins, so one begun after the advance would not end and the poll would never come.
    ASSERT_TRUE(t.sleeper.wait_for_sleepers(waits));
    EXPECT_EQ(cloud.requests_to("POST", kPoll).size(), polls_so_far);  // not before the 2 s are up
    t.sleeper.advance(2s);
    ASSERT_TRUE(cloud.wait_for("POST", kPoll, polls_so_far + 1));
  }
  // The inner optional is empty when nothing is stored. A failed load is not handled, as the
  // result is dereferenced unchecked.
  std::optional<credentials::DeviceCredentials> stored() { return *credentials::load(t.keychain); }
};

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(StartPairing, NameAndAddressAreCheckedBeforeTheCloudIsAsked) {
  Unpaired p;
  struct Case {
    std::string api_url;
    std::string name;
    std::string error;
  };
  // The name limit applies after trimming, so blanks count as empty, and it counts characters, not
  // bytes: 101 times é is 202 bytes and refused, while the next test pairs with 100 of them, 200
  // bytes.
  const Case cases[] = {
      {p.cloud.url(), " \t ", "device name must be 1-100 characters"},
      {p.cloud.url(), repeat("\u00e9", 101), "device name must be 1-100 characters"},
      {"not a url", "", "device name must be 1-100 characters"},  // the name first
      {"not a url", "Mac", "invalid API URL"},
      {"http://api.example.com", "Mac", "API URL must use https (http is allowed only for localhost)"},
  };
  for (const auto& c : cases) EXPECT_EQ(p.start(c.api_url, c.name).error(), c.error) << c.api_url << " " << c.name;
  EXPECT_TRUE(p.cloud.requests().empty());
}

TEST(StartPairing, ApprovedWithoutFoldersItIsPairedButTheLoopWaits) {
  Unpaired p;
  // Default settings hold no allowed folder, and the loop refuses to start without one. The
  // pairing itself must still go through.
  ASSERT_TRUE(settings::save(p.t.settings_path(), {}));
  const std::string name = repeat("\u00e9", 100);
  // Blanks around both values and the slashes ending the address are dropped. The API paths begin
  // with a slash, so one left on the address would be doubled.
  auto code = p.start("  " + p.cloud.url() + "//  ", "  " + name + " ");
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->dump(), R"({"userCode":"ABCD-1234","expiresAt":"2030-01-01T00:10:00Z"})");
  EXPECT_EQ(nlohmann::json::parse(p.cloud.requests_to("POST", kStart)[0].body),
            (nlohmann::json{{"deviceName", name}, {"platform", "macos"}}));

  // The replies are used in the order queued: the first poll finds the pairing pending and goes
  // on, the second is approved.
  p.cloud.reply("POST", kPoll, FakeReply::json(200, R"({"status":"pending"})"));
  p.cloud.reply(
      "POST", kPoll,
      FakeReply::json(200, R"({"status":"approved","deviceId":"d-7","workspaceId":"w-3","deviceToken":"t-9"})"));
  p.next_poll(0);
  p.next_poll(1);
  EXPECT_EQ(nlohmann::json::parse(p.cloud.requests_to("POST", kPoll)[0].body),
            (nlohmann::json{{"pollSecret", "s3cret"}}));
  // This is the last of the three events, so the list compared next is complete.
  ASSERT_TRUE(p.wait_for_event("status-changed"));

  EXPECT_EQ(p.events(), (std::vector<std::string>{"paired", "activity", "status-changed"}));
  // The address as cleaned is the one stored.
  EXPECT_EQ(p.stored(), (credentials::DeviceCredentials{p.cloud.url(), "d-7", "w-3", "t-9"}));
  auto list = state::activity_list(p.state());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, "stopped");
  EXPECT_EQ(list[0].ok, std::nullopt);
  EXPECT_EQ(list[0].detail, "add at least one allowed folder first");
  EXPECT_FALSE(p.running());
}

TEST(StartPairing, ANewApprovalReplacesTheLoopOfTheOlderPairing) {
  Unpaired p;
  p.pair("old-token");
  ASSERT_TRUE(p.t.invoke("main", "start_agent"));
  ASSERT_TRUE(p.claimed(1));
  ASSERT_TRUE(p.start(p.cloud.url()));
  p.cloud.reply(
      "POST", kPoll,
      FakeReply::json(200, R"({"status":"approved","deviceId":"d-8","workspaceId":"w-3","deviceToken":"new-token"})"));
  p.next_poll(0, 2);  // the running loop's approval list waits too
  ASSERT_TRUE(p.wait_for_event("status-changed"));
  ASSERT_TRUE(p.closed_by_client(1));  // the old loop's long poll
  ASSERT_TRUE(p.claimed(2));
  // Index 1 is the second claim, the first one made by the new loop. A loop still using the
  // credentials it started with would send old-token here.
  EXPECT_EQ(p.cloud.requests_to("GET", test::kClaimPath)[1].header("authorization"), "Bearer new-token");
  EXPECT_TRUE(p.running());
  // Replacing a loop is not reported as a stop, unlike the loop that could not start in the test
  // above.
  EXPECT_TRUE(state::activity_list(p.state()).empty());
}

TEST(StartPairing, AnEndedPairingChangesNothingStored) {
  struct Case {
    FakeReply poll;
    std::string reason;
  };
  // The cloud's own verdicts end the pairing, and so do HTTP errors: even a 500 is final and its
  // body becomes part of the reason.
  const Case cases[] = {
      {FakeReply::json(200, R"({"status":"expired"})"), "pairing code expired; start again"},
      {FakeReply::json(200, R"({"status":"consumed"})"), "pairing was already completed elsewhere"},
      {FakeReply::text(401, ""), "device token rejected (revoked or invalid)"},
      {FakeReply::text(500, "down"), "API returned 500: down"},
  };
  for (const auto& c : cases) {
    Unpaired p;
    p.pair("kept");
    ASSERT_TRUE(p.start(p.cloud.url()));
    // A network failure is polled again, silently.
    p.cloud.reply("POST", kPoll, FakeReply::json(200, R"({"status":"who knows"})"));
    // Queued behind the unknown status, so it answers the second poll; that this poll happens at
    // all shows that the first reply ended nothing.
    p.cloud.reply("POST", kPoll, c.poll);
    p.next_poll(0);
    p.next_poll(1);
    ASSERT_TRUE(p.wait_for_event("pairing-failed"));
    auto told = p.t.delivered_to("main");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].payload, c.reason);
    // Starting a new pairing leaves the older credentials in place; only an approval overwrites
    // them.
    EXPECT_EQ(p.stored()->token, "kept");
  }
}

TEST(Unpair, StopsTheLoopAndForgetsTheCredentials) {
  Unpaired p;
  // Unpairing a computer that is not paired succeeds and replies with the status as usual.
  auto never = p.t.invoke("main", "unpair");
  ASSERT_TRUE(never) << never.error();
  EXPECT_EQ((*never)["paired"], false);

  p.pair();
  ASSERT_TRUE(p.t.invoke("main", "start_agent"));
  ASSERT_TRUE(p.claimed(1));
  auto status = p.t.invoke("main", "unpair");
  // The allowed folder is still listed: unpairing forgets the credentials but keeps the settings.
  EXPECT_EQ(status->dump(),
            R"({"paired":false,"apiUrl":null,"deviceId":null,"workspaceId":null,"running":false,"allowedFolders":[")" +
                p.docs.string() + R"("]})");
  EXPECT_EQ(p.stored(), std::nullopt);
  ASSERT_TRUE(p.closed_by_client(1));
  // Whatever is still queued for the main thread runs first, or an event on its way would be
  // missed by the check for none.
  p.t.main_thread.run_pending();
  EXPECT_TRUE(p.events().empty());
}

}  // namespace
}  // namespace tessik::desktop::pairing
