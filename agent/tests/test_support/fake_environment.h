// An environment lookup that answers from a map, for code that reads
// HOME, XDG_* and the like.
#pragma once

#include <map>
#include <string>

#include "platform/user_folders.h"

namespace tessik::test {

inline platform::EnvironmentLookup fake_environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    auto found = values.find(name);
    return found == values.end() ? nullptr : found->second.c_str();
  };
}

}  // namespace tessik::test
