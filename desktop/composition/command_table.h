// The core's 72 commands, in table order, each synchronous or asynchronous,
// with its body where that body is part of this build.
#pragma once

#include <span>

#include "desktop/commands/dispatcher.h"

namespace tessik::desktop::composition {

std::span<const commands::Command> command_table();

}  // namespace tessik::desktop::composition
