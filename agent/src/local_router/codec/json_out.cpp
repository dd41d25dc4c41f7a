#include "local_router/codec/json_out.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tessik::local_router::codec {

std::size_t format_double(double value, std::array<char, 64>& buf) {
  if (!std::isfinite(value)) {
    constexpr std::string_view kNull = "null";
    std::copy(kNull.begin(), kNull.end(), buf.begin());
    return kNull.size();
  }
  // The library's own conversion, so that a number comes out as it did when
  // a value was written.
  const char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), value);
  return static_cast<std::size_t>(end - buf.data());
}

}  // namespace tessik::local_router::codec
