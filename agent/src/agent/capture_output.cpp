/*
 * Takes the tool's text through checks from cheap to exact, each relying on the ones before, and
 * hands back the decoded bytes beside the stated record.
 */
#include "agent/capture_output.h"

#include "support/crypto.h"

namespace tessik::agent {

namespace {

constexpr std::string_view kInvalid = "The screenshot was not a valid image and was not uploaded.";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::size_t kMinPngBytes = 24;  // signature, IHDR length and type, width, height

std::uint32_t big_endian_at(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Without the cast, a signed char of 0x80 or more would extend its sign over the higher bytes.
  // Bytes 00 00 04 00 give 1024.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

Result<Capture> parse_capture(std::string_view output) {
  auto read = support::json::read_text<CaptureOutput>(output);
  if (!read) return fail("{}", kInvalid);
  Capture capture{{}, std::move(*read)};
  const std::string& text = capture.output.image_png_base64;
  // At this bound, unpadded text decodes to 2,097,156 bytes, 4 over the limit, so the later size
  // check is still needed.
  if (text.size() > kMaxPngBase64Chars) return fail("{}", kInvalid);
  auto png = support::base64_decode(text);
  // Canonical: the unused bits of the last group are zero, so the text is
  // exactly what encoding the bytes gives.
  if (!png || support::base64_encode(*png) != text) return fail("{}", kInvalid);
  // Must precede the fixed-offset reads below, which reach byte 23.
  if (png->size() < kMinPngBytes || png->size() > kMaxPngBytes) return fail("{}", kInvalid);
  const std::string_view bytes = *png;
  if (bytes.substr(0, kPngSignature.size()) != kPngSignature || bytes.substr(12, 4) != "IHDR")
    return fail("{}", kInvalid);
  const auto& stated = capture.output;
  if (big_endian_at(bytes, 16) != stated.width || big_endian_at(bytes, 20) != stated.height)
    return fail("{}", kInvalid);
  if (stated.width < 1 || stated.width > kMaxCaptureSide || stated.height < 1 || stated.height > kMaxCaptureSide)
    return fail("{}", kInvalid);
  // `bytes` views `*png`, so it must not be read after this move.
  capture.png = std::move(*png);
  return capture;
}

}  // namespace tessik::agent
