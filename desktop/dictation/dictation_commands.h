// The dictation commands of the main window: beginning, ending, cancelling
// and failing a dictation, its transcript from the cloud or from this
// computer, inserting its final text, and the dictation settings.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <span>

#include "desktop/commands/dispatcher.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::dictation {

// "mode"; waits for the microphone to open.
boost::asio::awaitable<commands::Outcome> begin_command(App& app, commands::Invocation call);
boost::asio::awaitable<commands::Outcome> end_command(App& app, commands::Invocation call);
commands::Outcome cancel_command(App& app, const commands::Invocation& call);
// "id", "mode", "message".
commands::Outcome fail_command(App& app, const commands::Invocation& call);
// "id", "text", "sttMs"; replies the transcript for the page to clean up,
// or null when no speech was heard.
commands::Outcome cloud_transcript_command(App& app, const commands::Invocation& call);
// "id"; replies once the recognizer is done, whatever it found.
boost::asio::awaitable<commands::Outcome> transcribe_local_command(App& app, commands::Invocation call);
// "id", "mode", "text" (a "done" the pages may add is not needed).
boost::asio::awaitable<commands::Outcome> insert_command(App& app, commands::Invocation call);
commands::Outcome settings_get_command(App& app, const commands::Invocation& call);
// "settings"; replies the settings and the hotkey error.
commands::Outcome settings_set_command(App& app, const commands::Invocation& call);

// The nine rows above, each synchronous or asynchronous as the command
// table has it.
std::span<const commands::Command> command_rows();

}  // namespace tessik::desktop::dictation
