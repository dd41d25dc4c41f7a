// The application handle: what every command body, menu action and shortcut
// receives. It carries the platform's services (the windows, the event
// channel, the tray, the shortcuts, the dialogs, start at login, the
// keychain, what the tools use, the program launcher, the sound server), the async runtime,
// the hooks into the other subsystems, and the state that the setup step
// creates.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "desktop/app/hooks.h"
#include "desktop/events/event_hub.h"
#include "desktop/platform/autostart.h"
#include "desktop/platform/dialogs.h"
#include "desktop/platform/launcher.h"
#include "desktop/platform/main_thread.h"
#include "desktop/platform/shortcut.h"
#include "desktop/platform/tray.h"
#include "desktop/platform/windows.h"
#include "platform/keychain.h"
#include "support/result.h"
#include "tools/services.h"

namespace tessik::support {
class Runtime;
class BlockingPool;
class Clock;
class Sleeper;
}  // namespace tessik::support

namespace tessik::runtime {
class ToolRuntime;
}

namespace tessik::platform {
class AudioHost;
}

namespace tessik::local_router {
class RouterManager;
}

namespace tessik::desktop {

namespace state {
struct AppState;
}
namespace looking {
struct Looking;
}
namespace assistant {
struct PanelChannel;
}
namespace dictation {
class Dictation;
}
namespace voice {
struct VoiceHome;
}

// State created once by the setup step and shared with every command; a
// command that needs one before it exists is refused.
struct Managed {
  std::shared_ptr<state::AppState> app_state;
  // The assistant panel's mailbox to the main window and back.
  std::shared_ptr<assistant::PanelChannel> panel;
  // The one tool runtime of the process, shared with every subsystem.
  std::shared_ptr<tessik::runtime::ToolRuntime> tool_runtime;
  // What keeps the menu-bar "looking" indicator on.
  std::shared_ptr<looking::Looking> looking;
  // The model router's manager, for the router commands.
  std::shared_ptr<tessik::local_router::RouterManager> local_router;
  // Dictation's settings, hotkeys, recording and pending texts.
  std::shared_ptr<dictation::Dictation> dictation;
  std::unique_ptr<platform::TrayIcon> tray_icon;
};

struct App {
  platform::Windows& windows;
  events::EventHub& events;
  platform::MainThread& main_thread;
  platform::Tray& tray;
  platform::GlobalShortcuts& shortcuts;
  platform::Dialogs& dialogs;
  platform::Autostart& autostart;
  tessik::platform::Keychain& keychain;
  support::Runtime& runtime;
  support::BlockingPool& blocking;
  // Every wait of the shell's background work (the pairing polls, the agent
  // loop's pauses, the looking indicator's holds), so tests control time.
  support::Sleeper& sleeper;
  // The wall clock the activity list is stamped with, so tests fix its times.
  const support::Clock& clock;
  // What the tools use of the computer besides its files (the clipboard).
  tessik::tools::Services tool_services;
  platform::Launcher& launcher;
  // The sound server, for dictation's microphone and the voice pipeline.
  std::shared_ptr<tessik::platform::AudioHost> audio_host;
  // The per-user configuration folder ("settings.json" and the other files).
  std::function<Result<std::filesystem::path>()> config_folder;
  // The application's own files folder, "Tessik" in the Documents folder:
  // only its path, neither created nor checked.
  std::function<Result<std::filesystem::path>()> files_folder;
  // The web view's data folder, where the pages keep their store
  // (conversations, page settings); none where no web view runs.
  std::function<Result<std::filesystem::path>()> pages_store_folder;
  // Ends the event loop; the process then exits with that status.
  std::function<void(int)> quit;
  // The other subsystems, as the composition root wires them.
  Hooks hooks;
  Managed managed;
  // The home of the voice runtime and its two threads (the runtime is made
  // on first use); last, so that its threads end before anything they use
  // goes away.
  std::shared_ptr<voice::VoiceHome> voice;
};

}  // namespace tessik::desktop
