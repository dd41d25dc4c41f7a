// The screenshot tool's output as the claim loop reads it back before
// uploading the picture: the PNG in Base64 and its stated pixel size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/json_record.h"
#include "support/result.h"

namespace tessik::agent {

struct CaptureOutput {
  std::string image_png_base64;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// An object with the three keys (others ignored), or an array of the three
// values in this order.
inline auto json_schema(support::json::Tag<CaptureOutput>) {
  namespace json = support::json;
  return json::record<CaptureOutput>("CaptureOutput", {.array_form = true, .ignore_unknown = true},
                                     json::field("image_png_base64", &CaptureOutput::image_png_base64),
                                     json::field("width", &CaptureOutput::width),
                                     json::field("height", &CaptureOutput::height));
}

struct Capture {
  std::string png;  // the decoded bytes
  CaptureOutput output;
};

inline constexpr std::size_t kMaxPngBytes = 2 * 1024 * 1024;
// A little above the Base64 length of 2 MiB: a cheap first bound before
// decoding; the decoded size is checked exactly.
inline constexpr std::size_t kMaxPngBase64Chars = 2'796'208;
inline constexpr std::uint32_t kMaxCaptureSide = 8192;

// Checks that the output is a real PNG of the stated size before anything
// leaves the computer: canonical standard Base64 with padding, 24 bytes to
// 2 MiB, the PNG signature, an IHDR chunk first whose width and height match
// the stated ones, each 1 to 8192. Every failure is
// "The screenshot was not a valid image and was not uploaded."
Result<Capture> parse_capture(std::string_view output);

}  // namespace tessik::agent
