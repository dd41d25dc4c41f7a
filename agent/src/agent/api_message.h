// The cloud's own explanation in an error reply, when it gives one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessik::agent {

inline constexpr std::size_t kApiMessageMaxChars = 300;

// The text member "message" of a JSON object body, without control
// characters, cut to 300 characters and trimmed; none when the body is not
// such an object or nothing is left.
std::optional<std::string> api_message(std::string_view body);

}  // namespace tessik::agent
