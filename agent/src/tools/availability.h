// Which tools can only fail on this computer: those whose work is a macOS
// program or framework that is not here. Asked afresh each time, so a tool
// becomes available as soon as its program appears. The cloud may still
// call them; they then answer with their own failure sentence.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/services.h"

namespace tessik::tools {

struct UnavailableTool {
  std::string_view name;
  std::string reason;  // for the person: what this computer lacks
};

// In catalogue order. `installed`: whether an executable program exists at
// that absolute path.
std::vector<UnavailableTool> unavailable_tools(const Services& services,
                                               const std::function<bool(const std::string& path)>& installed);

// Whether an executable program exists at that absolute path.
bool program_installed(const std::string& path);

}  // namespace tessik::tools
