// The window a person's approval names for a call's keys or click. The X
// server hands a closed window's id to the next window made (three xterms
// started one after another can get one id), so the window is named by
// more than its id: its key also holds the process that made it and what
// the approval card showed of it, the application and the title. Another
// window under the same id, or the same window showing another title, has
// another key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessik::tools {

struct ApprovedWindow {
  std::uint32_t id = 0;
  std::string key;
  bool operator==(const ApprovedWindow&) const = default;
};

// The key of a window as a card shows it: its id, its maker's process id
// (0 when unknown), its application's name and its title.
std::string window_key(std::uint32_t id, std::int32_t maker, std::string_view app, std::string_view title);

}  // namespace tessik::tools
