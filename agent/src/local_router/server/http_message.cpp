/*
 * Looks up headers and splits the target for requests and responses. Header names go through one
 * shared comparison, and lookups return views, not copies, so a result must not outlive the text
 * it was found in.
 */
#include "local_router/server/http_message.h"

#include "local_router/server/request_guard.h"

namespace tessik::local_router::server {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds only A to Z: 'H' (72) plus 32 is 'h' (104). Other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string_view> Headers::first(std::string_view name) const {
  // Among duplicates the first wins; a header present but empty gives an empty view, not nullopt.
  for (const auto& h : items)
    if (equals_ignoring_case(h.name, name)) return h.value;
  return std::nullopt;
}

std::size_t Headers::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& h : items)
    if (equals_ignoring_case(h.name, name)) ++n;
  return n;
}

std::string_view Request::path() const {
  const auto q = target.find('?');
  // "/v1/models?x=1" gives "/v1/models".
  return q == std::string_view::npos ? target : target.substr(0, q);
}

Response::Response() = default;
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equals_ignoring_case(n, name)) return v;
  return std::nullopt;
}

}  // namespace tessik::local_router::server
