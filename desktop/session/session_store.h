// The web session: the pages' sign-in state, a JSON object that the pages
// compose and read, kept in the keychain (service "com.tessik.desktop",
// account "session") rather than in the web view's storage. The core never
// looks inside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/commands/invocation.h"
#include "platform/keychain.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::session {

inline constexpr std::string_view kService = "com.tessik.desktop";
inline constexpr std::string_view kAccount = "session";
inline constexpr std::size_t kMaxBytes = 16384;

// The stored text exactly as saved, or none.
Result<std::optional<std::string>> load(tessik::platform::Keychain& keychain);
// Stores the text unchanged; it must be a JSON object of at most 16384 bytes.
Status save(tessik::platform::Keychain& keychain, std::string_view session);
// Deletes the item; nothing stored is success too.
Status clear(tessik::platform::Keychain& keychain);

// Commands: `session_load`, `session_save`, `session_clear`.
commands::Outcome load_command(App& app, const commands::Invocation& call);
commands::Outcome save_command(App& app, const commands::Invocation& call);
commands::Outcome clear_command(App& app, const commands::Invocation& call);

}  // namespace tessik::desktop::session
