// Starting system programs for the commands: the tools that open things and
// a user file handed to its default application, through the core's launcher
// service, so tests can see what would have been started.
#pragma once

#include "platform/launcher.h"

namespace tessik::desktop::platform {

using Launcher = tessik::platform::Launcher;
using SystemLauncher = tessik::platform::SystemLauncher;

}  // namespace tessik::desktop::platform
