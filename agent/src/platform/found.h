// What a Linux facility answers when it may be missing altogether: a value,
// an error sentence from the facility, or none when this computer does not
// have the facility at all (no sound server, no X display, no such setting).
#pragma once

#include <optional>

#include "support/result.h"

namespace tessik::platform {

template <class T>
using Found = Result<std::optional<T>>;

}  // namespace tessik::platform
