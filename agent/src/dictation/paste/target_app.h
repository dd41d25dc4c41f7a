// The application a dictation types into: the one in front when it began.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessik::dictation {

struct TargetApp {
  std::string name;                // as the system shows it; empty when it has none
  std::optional<std::string> key;  // the application key the pages match styles against
  std::int32_t pid = 0;
  std::uint64_t window = 0;  // the window that had focus, for bringing it back

  // The same application: the same process.
  bool same_app(const TargetApp& other) const { return pid == other.pid; }
};

}  // namespace tessik::dictation
