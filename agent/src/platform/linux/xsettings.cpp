/*
 * Walks a settings blob from its header through its entries until the wanted integer turns up.
 * Entries have no overall length, so every one before the match must be parsed in full to find the
 * next. A read past the end stops the walk with no result, which also bounds a count larger than
 * the data.
 */
#include "platform/linux/xsettings.h"

namespace tessik::platform::x11 {

namespace {

class Reader {
 public:
  Reader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}
  bool skip(std::size_t n) {
    if (bytes_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  // Pads relative to the start of the blob: at position 5 it skips 3 bytes, at 8 none.
  bool align4() { return skip((4 - pos_ % 4) % 4); }
  std::optional<std::uint32_t> u(std::size_t width) {
    if (bytes_.size() - pos_ < width) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      // Takes the most significant byte first in either order: bytes 01 02 give 0x0102 big-endian
      // and 0x0201 little-endian.
      const auto byte = static_cast<unsigned char>(bytes_[pos_ + (big_ ? i : width - 1 - i)]);
      v = (v << 8) | byte;
    }
    pos_ += width;
    return v;
  }
  std::optional<std::string_view> text(std::size_t n) {
    if (bytes_.size() - pos_ < n) return std::nullopt;
    auto t = bytes_.substr(pos_, n);
    pos_ += n;
    return t;
  }

 private:
  std::string_view bytes_;
  bool big_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::int32_t> xsettings_integer(std::string_view blob, std::string_view name) {
  if (blob.size() < 12) return std::nullopt;
  Reader r(blob, blob[0] != 0);
  // Tests that the serial is present, not its value, so a serial of 0 passes.
  if (!r.skip(4) || !r.u(4)) return std::nullopt;  // byte order and padding, serial
  const auto count = r.u(4);
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto type = r.u(1);
    if (!type || !r.skip(1)) return std::nullopt;
    const auto length = r.u(2);
    if (!length) return std::nullopt;
    const auto setting = r.text(*length);
    if (!setting || !r.align4() || !r.u(4)) return std::nullopt;  // name, padding, last-change serial
    switch (*type) {
      case 0: {  // integer
        const auto value = r.u(4);
        if (!value) return std::nullopt;
        if (*setting == name) return static_cast<std::int32_t>(*value);
        break;
      }
      case 1: {  // string
        const auto size = r.u(4);
        if (!size || !r.skip(*size) || !r.align4()) return std::nullopt;
        break;
      }
      case 2:  // colour: four 16-bit values
        if (!r.skip(8)) return std::nullopt;
        break;
      // The size of an unknown type's value is unknown too, so nothing after it can be located.
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace tessik::platform::x11
