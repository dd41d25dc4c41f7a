/*
 * Runs deliver_screenshot against a scripted cloud, first by itself and then as part of
 * claim_loop. A test queues the cloud's replies by path, hands over a capture as the tool's JSON
 * text, and then checks the sentence that comes back, the requests the cloud received, the logged
 * events and the observer's counts. The replies are queued before the coroutine starts, because
 * the upload meets them while it runs. A rejected device comes back as Unpaired, not as an
 * ordinary error, and that is what ends the claim loop.
 */
#include "agent/screenshot_delivery.h"

#include <gtest/gtest.h>

#include "agent/claim_loop.h"
#include "agent/cloud_loop_fixture.h"
#include "agent/png_fixture.h"

namespace tessik::agent {
namespace {

using namespace std::chrono_literals;
using test::capture_output;
using test::CloudLoopTest;
using test::FakeReply;
using test::png_bytes;

// The cloud's answer to an accepted upload. The imageId is what the logged event carries on; the
// size agrees with `png`, whose 24 bytes of signature and IHDR start are padded to 64.
constexpr std::string_view kStored =
    R"({"imageId":"img-1","mediaType":"image/png","width":1280,"height":800,"byteSize":64})";

class ScreenshotTest : public CloudLoopTest {
 protected:
  // The base fixture is set up before `rt` is touched; the observer then counts uploads for the
  // whole test.
  void SetUp() override {
    CloudLoopTest::SetUp();
    rt->set_screen_observer(observer);
  }

  client::DeviceToolCall call(std::string id, nlohmann::json args = nlohmann::json::object()) {
    return {std::move(id), "take_screenshot", "read", std::move(args)};
  }

  // Runs the delivery to its end and folds its two outcomes into one Result, so a test can compare
  // plain strings. Unpaired has to be tested for first: std::get on the other alternative would
  // throw.
  Result<std::string> deliver(const client::DeviceToolCall& c, std::string output) {
    auto loop = context();
    auto delivered = test::run_async(async, deliver_screenshot(loop, c, std::move(output)));
    if (std::holds_alternative<Unpaired>(delivered)) return Error{"(unpaired)"};
    return std::get<Result<std::string>>(std::move(delivered));
  }

  const std::string png = png_bytes(1280, 800);
  std::shared_ptr<test::CountingObserver> observer = std::make_shared<test::CountingObserver>();
};

TEST_F(ScreenshotTest, TheUploadedPictureIsAttachedAndNeverPostedAsText) {
  cloud.reply("POST", image_path("s1"), FakeReply::json(200, std::string(kStored)));
  cloud.reply("POST", image_path("s2"), FakeReply::json(200, std::string(kStored)));
  cloud.reply("POST", image_path("s3"), FakeReply::json(200, std::string(kStored)));

  EXPECT_EQ(*deliver(call("s1", {{"target", "screen"}}), capture_output(png, 1280, 800)),
            "Screenshot of the screen attached, 1280x800.");
  // Without a target the sentence speaks of the frontmost window. The next call shows that the
  // match is exact: "SCREEN" in capitals is treated like a missing target, not like "screen".
  EXPECT_EQ(*deliver(call("s2"), capture_output(png, 1280, 800)),
            "Screenshot of the frontmost window attached, 1280x800.");
  EXPECT_EQ(*deliver(call("s3", {{"target", "SCREEN"}}), capture_output(png, 1280, 800)),
            "Screenshot of the frontmost window attached, 1280x800.");

  const auto uploads = cloud.requests_to("POST", image_path("s1"));
  ASSERT_EQ(uploads.size(), 1u);
  // The body is the decoded picture itself, not the base64 text of the tool's output. The event
  // checked below carries the base64 form instead.
  EXPECT_EQ(uploads[0].body, png);
  EXPECT_EQ(uploads[0].header("content-type"), "image/png");
  EXPECT_EQ(uploads[0].header("authorization"), "Bearer device-token-1");
  const auto shown = log.of<ScreenshotUploaded>();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], (ScreenshotUploaded{"s1", "img-1", support::base64_encode(png), 1280, 800}));
  // Start and finish are counted separately, so an upload that began but was never reported as
  // ended would show as unequal numbers.
  EXPECT_EQ(observer->uploads_started, 3);
  EXPECT_EQ(observer->uploads_finished, 3);
}

TEST_F(ScreenshotTest, FailedUploadsGiveTheirSentences) {
  // A 402 with a message is the one failure here whose text is passed on, with the blanks and the
  // line feed around it trimmed.
  cloud.reply("POST", image_path("q"),
              FakeReply::json(402, R"({"message":"  Screenshot limit reached; upgrade your plan.\n"})"));
  // The next three have no usable text: a 402 body that is not JSON, a message that is empty once
  // trimmed, and a 500, whose message is withheld even though it is well formed. They share one
  // general sentence.
  cloud.reply("POST", image_path("p"), FakeReply::text(402, "Payment Required"));
  cloud.reply("POST", image_path("e"), FakeReply::json(402, R"({"message":" \t "})"));
  cloud.reply("POST", image_path("x"), FakeReply::json(500, R"({"message":"not shown"})"));
  cloud.reply("POST", image_path("u"), FakeReply::text(401, ""));

  const auto output = capture_output(png, 1280, 800);
  EXPECT_EQ(deliver(call("q"), output).error(), "Screenshot limit reached; upgrade your plan.");
  EXPECT_EQ(deliver(call("p"), output).error(), "The screenshot could not be uploaded.");
  EXPECT_EQ(deliver(call("e"), output).error(), "The screenshot could not be uploaded.");
  EXPECT_EQ(deliver(call("x"), output).error(), "The screenshot could not be uploaded.");
  EXPECT_EQ(deliver(call("u"), output).error(), "(unpaired)");
  // Empty base64 decodes to no bytes, so the capture is refused before any request is made.
  EXPECT_EQ(deliver(call("bad"), "{\"image_png_base64\":\"\",\"width\":1,\"height\":1}").error(),
            "The screenshot was not a valid image and was not uploaded.");
  EXPECT_TRUE(cloud.requests_to("POST", image_path("bad")).empty());
  EXPECT_TRUE(log.events().empty());
  // Every started upload was finished; the invalid capture never started one.
  EXPECT_EQ(observer->uploads_started, 5);
  // The five are q, p, e, x and u: a refused upload is reported as finished just like a successful
  // one.
  EXPECT_EQ(observer->uploads_finished, 5);
}

TEST_F(ScreenshotTest, TheKillSwitchStopsAnUpload) {
  // Turned on while the upload waits for its answer.
  cloud.reply("POST", image_path("k1"), FakeReply::held(FakeReply::json(200, std::string(kStored))));
  auto loop = context();
  // Started without waiting for it, since the test has to act while the upload is still open.
  auto pending = test::start_async(async, deliver_screenshot(loop, call("k1"), capture_output(png, 1280, 800)));
  // The switch may be turned on only after the request has arrived. Earlier, this would test the
  // case further down, where nothing is sent at all.
  ASSERT_TRUE(cloud.wait_for("POST", image_path("k1"), 1));
  ASSERT_TRUE(rt->set_kill_switch(true).ok());
  auto stopped = test::get_within(pending);
  ASSERT_TRUE(std::holds_alternative<Result<std::string>>(stopped));
  EXPECT_EQ(std::get<Result<std::string>>(stopped).error(), "kill switch turned on: the running action was stopped");
  // Stopping the upload still reports its end to the observer, so the count does not stay open.
  EXPECT_EQ(observer->uploads_finished, 1);

  // Already on: nothing is sent.
  EXPECT_EQ(deliver(call("k2"), capture_output(png, 1280, 800)).error(),
            "kill switch turned on: the running action was stopped");
  EXPECT_TRUE(cloud.requests_to("POST", image_path("k2")).empty());
  EXPECT_TRUE(log.events().empty());
  // The held answer is let go only here, so the stop above cannot have come from the cloud
  // replying.
  cloud.release();
}

TEST_F(ScreenshotTest, TheClaimLoopPostsTheAttachmentSentenceAndEndsOnARejectedUpload) {
  // One claim hands out three calls with different ends: s1 is uploaded, s2 fails at capture, and
  // s3 is captured but its upload is answered with 401.
  cloud.reply("GET", std::string(kClaimPath), FakeReply::json(200, R"([
      {"id":"s1","tool":"take_screenshot","risk":"read","args":{"target":"screen"}},
      {"id":"s2","tool":"take_screenshot","risk":"read","args":{}},
      {"id":"s3","tool":"take_screenshot","risk":"read","args":{}}])"));
  cloud.reply("POST", image_path("s1"), FakeReply::json(200, std::string(kStored)));
  cloud.reply("POST", result_path("s1"), FakeReply::json(200, "{}"));
  cloud.reply("POST", result_path("s2"), FakeReply::json(200, "{}"));
  cloud.reply("POST", image_path("s3"), FakeReply::text(401, ""));
  // The capture double: the runtime's own screen capture stands behind this seam.
  auto loop = context([&](const client::DeviceToolCall& c) -> support::awaitable<Result<std::string>> {
    // An error from the capture skips the upload and becomes the call's posted error, word for
    // word.
    if (c.id == "s2") co_return Error{"screen recording permission is missing"};
    co_return capture_output(png, 1280, 800);
  });
  // Returns because the 401 for s3 ends the loop.
  test::run_async(async, claim_loop(loop));

  EXPECT_EQ(posted_results("s1"),
            (std::vector<std::string>{R"({"ok":true,"output":"Screenshot of the screen attached, 1280x800."})"}));
  EXPECT_EQ(posted_results("s2"),
            (std::vector<std::string>{R"({"ok":false,"error":"screen recording permission is missing"})"}));
  EXPECT_TRUE(cloud.requests_to("POST", image_path("s2")).empty()) << "a failed capture is not uploaded";
  EXPECT_TRUE(posted_results("s3").empty()) << "a rejected upload ends the loop without a result";
  // The order matters: the upload event of s1 comes before its ToolExecuted. s2 has no upload
  // event, and s3 leaves no event at all.
  EXPECT_EQ(log.events(), (std::vector<AgentEvent>{
                              ScreenshotUploaded{"s1", "img-1", support::base64_encode(png), 1280, 800},
                              ToolExecuted{"take_screenshot", "take_screenshot completed", true},
                              ToolExecuted{"take_screenshot", "screen recording permission is missing", false},
                          }));
}

}  // namespace
}  // namespace tessik::agent
