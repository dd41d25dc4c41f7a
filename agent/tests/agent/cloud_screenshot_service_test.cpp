// The cloud path with a real screen: a claimed take_screenshot is captured
// from a private X server and its PNG uploaded to the fake cloud.
#include <gtest/gtest.h>

#include "agent/claim_loop.h"
#include "agent/cloud_loop_fixture.h"
#include "platform/linux/x11_screen_capture.h"
#include "test_support/desktop_session.h"
#include "test_support/png_read.h"

namespace tessik::agent {
namespace {

using test::FakeReply;

// Gives these tests a suite name of their own; the fixture is used unchanged.
class CloudScreenshotTest : public test::CloudLoopTest {};

TEST_F(CloudScreenshotTest, AClaimedScreenshotUploadsARealPng) {
  // An empty display means that no server came up, and the test is skipped rather than failed,
  // since it depends on what the machine has installed.
  test::XServer server("1024x768x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  auto screen = std::make_shared<platform::X11ScreenCapture>(platform::x11::Options{server.display(), 1.0}, ::getpid(),
                                                             std::vector<std::filesystem::path>{});
  // Opened in its own subdirectory, so its policy and audit log are apart from those of the
  // runtime SetUp made. It shares the fixture's pool, clipboard and clock but has a real screen.
  auto opened = runtime::ToolRuntime::open(dir.path() / "real" / "policy.json", dir.path() / "real" / "audit.jsonl",
                                           {.pool = pool, .clipboard = clipboard, .screen = screen}, clock);
  ASSERT_TRUE(opened) << opened.error();
  // Must come before context(), which passes rt on to the loop.
  rt = *opened;

  cloud.reply(
      "GET", std::string(kClaimPath),
      FakeReply::json(200, R"([{"id":"s1","tool":"take_screenshot","risk":"read","args":{"target":"screen"}}])"));
  // The byteSize of 1 is a placeholder; the checks below measure the bytes that were uploaded.
  cloud.reply(
      "POST", image_path("s1"),
      FakeReply::json(200, R"({"imageId":"img-9","mediaType":"image/png","width":1024,"height":768,"byteSize":1})"));
  cloud.reply("POST", result_path("s1"), FakeReply::json(200, "{}"));
  cloud.reply("GET", std::string(kClaimPath), FakeReply::text(401, ""));
  // The runtime takes the screenshot through its screen, so this dispatch must stay unused, as the
  // zero count at the end confirms.
  test::InstantTool never;
  auto loop = context([&](const client::DeviceToolCall& c) {
    return rt->run_with(c.id, c.tool, c.args, runtime::Cloud{}, never.dispatch());
  });
  test::run_async(async, claim_loop(loop));

  const auto uploads = cloud.requests_to("POST", image_path("s1"));
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("content-type"), "image/png");
  const auto png = test::decode_png(uploads[0].body);
  ASSERT_TRUE(png) << "the upload is a PNG";
  EXPECT_EQ((std::array{png->width, png->height}), (std::array{1024u, 768u}));
  // The result holds just a sentence with the size; the image itself travelled in the separate
  // upload.
  EXPECT_EQ(posted_results("s1"),
            (std::vector<std::string>{R"({"ok":true,"output":"Screenshot of the screen attached, 1024x768."})"}));
  EXPECT_EQ(*never.calls, 0);
  // The runtime also remembers the capture, with the same width as the uploaded image.
  ASSERT_TRUE(rt->last_capture());
  EXPECT_EQ(rt->last_capture()->image_width, 1024u);
}

}  // namespace
}  // namespace tessik::agent
