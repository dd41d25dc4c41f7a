// Small PNG-shaped byte strings for the screenshot checks: the signature and
// an IHDR chunk with the given size, padded to the wanted length.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "support/crypto.h"

namespace tessik::test {

inline std::string png_bytes(std::uint32_t width, std::uint32_t height, std::size_t total = 64) {
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string("\0\0\0\x0d", 4);
  png += "IHDR";
  for (std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((value >> shift) & 0xFF);
  if (png.size() < total) png.resize(total, '\0');
  return png;
}

// The screenshot tool's output for these bytes and stated size.
inline std::string capture_output(const std::string& png, std::uint32_t width, std::uint32_t height) {
  return nlohmann::json{{"image_png_base64", support::base64_encode(png)}, {"width", width}, {"height", height}}.dump();
}

}  // namespace tessik::test
