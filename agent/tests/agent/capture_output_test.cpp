/*
 * Checks parse_capture, which turns a screenshot tool's text output into PNG bytes and a stated
 * size. Accepted outputs are built from generated PNGs and compared with what went in. Refused
 * ones break a single part at a time: the JSON, the base64, the PNG header or the agreement
 * between header and stated size. The size limits are tried on both sides of the edge.
 */
#include "agent/capture_output.h"

#include <gtest/gtest.h>

#include "agent/png_fixture.h"

namespace tessik::agent {
namespace {

using test::capture_output;
using test::png_bytes;

// The refusals in the table below share this one text, whichever check failed.
constexpr std::string_view kInvalid = "The screenshot was not a valid image and was not uploaded.";

TEST(ParseCapture, AcceptsARealPngOfTheStatedSize) {
  const std::string png = png_bytes(1280, 800);
  auto capture = parse_capture(capture_output(png, 1280, 800));
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->png, png);
  EXPECT_EQ(capture->output.width, 1280u);
  EXPECT_EQ(capture->output.height, 800u);

  // The array form, and keys the reader does not know.
  const std::string b64 = support::base64_encode(png);
  EXPECT_TRUE(parse_capture("[\"" + b64 + "\",1280,800]"));
  EXPECT_TRUE(parse_capture(R"({"width":1280,"height":800,"displayId":3,"image_png_base64":")" + b64 + "\"}"));
}

TEST(ParseCapture, SizeLimitsAreExact) {
  EXPECT_TRUE(parse_capture(capture_output(png_bytes(8, 8, kMaxPngBytes), 8, 8)));
  EXPECT_FALSE(parse_capture(capture_output(png_bytes(8, 8, kMaxPngBytes + 1), 8, 8)));
  // 24 bytes is the least that holds the size: 8 of signature, 4 of chunk length, 4 of chunk type,
  // then 4 each for width and height.
  EXPECT_TRUE(parse_capture(capture_output(png_bytes(8, 8, 24), 8, 8)));
  EXPECT_TRUE(parse_capture(capture_output(png_bytes(8192, 8192), 8192, 8192)));
  EXPECT_TRUE(parse_capture(capture_output(png_bytes(1, 1), 1, 1)));
}

TEST(ParseCapture, RefusesAnythingElse) {
  const std::string good = png_bytes(1280, 800);
  const std::string b64 = support::base64_encode(good);
  std::string bad_signature = good;
  // Byte 1 is the "P" of the PNG signature.
  bad_signature[1] = 'Q';
  std::string no_ihdr = good;
  // Byte 12 starts the chunk type, after 8 bytes of signature and 4 of length, so "IHDR" becomes
  // "XHDR".
  no_ihdr[12] = 'X';
  // "AA==" decodes to one zero byte; "AB==" to the same byte with stray bits set.
  const std::string non_canonical = b64.substr(0, b64.size() - 4) + "AB==";
  const std::string cases[] = {
      capture_output(png_bytes(0, 800), 0, 800),
      capture_output(png_bytes(8193, 800), 8193, 800),
      capture_output(png_bytes(1280, 0), 1280, 0),
      capture_output(good, 1280, 801),  // stated size differs
      capture_output(good, 1281, 800),
      capture_output(png_bytes(8, 8, 24).substr(0, 23), 8, 8),  // too short for an IHDR
      capture_output(bad_signature, 1280, 800),
      capture_output(no_ihdr, 1280, 800),
      R"({"image_png_base64":")" + b64.substr(0, b64.size() - 1) + R"(","width":1280,"height":800})",
      R"({"image_png_base64":")" + b64 + R"(\n","width":1280,"height":800})",
      R"({"image_png_base64":")" + non_canonical + R"(","width":1280,"height":800})",
      R"({"image_png_base64":")" + b64 + R"(","width":1280})",
      R"({"image_png_base64":")" + b64 + R"(","width":-1,"height":800})",
      R"({"image_png_base64":")" + b64 + R"(","width":"1280","height":800})",
      "not json",
      "Screenshot taken",
  };
  for (const auto& output : cases) {
    // The outputs carry whole images in base64, so the trace shows just the first 120 characters.
    SCOPED_TRACE(output.substr(0, 120));
    auto capture = parse_capture(output);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), kInvalid);
  }
}

TEST(ParseCapture, TheBase64LengthIsBoundedBeforeDecoding) {
  // One base64 group of four characters over the limit.
  const std::string huge(kMaxPngBase64Chars + 4, 'A');
  EXPECT_FALSE(parse_capture(R"({"image_png_base64":")" + huge + R"(","width":1,"height":1})"));
}

}  // namespace
}  // namespace tessik::agent
