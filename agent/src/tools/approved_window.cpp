#include "tools/approved_window.h"

#include <fmt/format.h>

#include "support/crypto.h"

namespace tessik::tools {

std::string window_key(std::uint32_t id, std::int32_t maker, std::string_view app, std::string_view title) {
  // Each part ends with a zero byte, which none of them holds.
  const std::string parts = fmt::format("{}{}{}{}{}{}{}{}", id, '\0', maker, '\0', app, '\0', title, '\0');
  return support::sha256_hex(parts).substr(0, 32);
}

}  // namespace tessik::tools
