// The pages' voice commands. Each reaches the pipeline through the voice
// runtime; work that may block (building the pipeline, the microphone, the
// sound devices, transcription) runs on the blocking pool while the command
// waits.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/commands/invocation.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::voice {

using CommandTask = boost::asio::awaitable<commands::Outcome>;

CommandTask start_command(App& app, commands::Invocation call);
CommandTask stop_command(App& app, commands::Invocation call);
CommandTask push_to_talk_command(App& app, commands::Invocation call);
CommandTask speak_command(App& app, commands::Invocation call);
CommandTask stop_speaking_command(App& app, commands::Invocation call);
CommandTask run_begin_command(App& app, commands::Invocation call);
CommandTask first_token_command(App& app, commands::Invocation call);
CommandTask resume_listening_command(App& app, commands::Invocation call);
CommandTask set_settings_command(App& app, commands::Invocation call);
CommandTask status_command(App& app, commands::Invocation call);
CommandTask transcribe_wav_command(App& app, commands::Invocation call);
CommandTask download_models_command(App& app, commands::Invocation call);

}  // namespace tessik::desktop::voice
