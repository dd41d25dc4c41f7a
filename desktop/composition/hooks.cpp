/*
 * Fills the application's hook table, so code that holds only an App can reach dictation, voice,
 * the runner, the assistant panel and the overlays. Entries whose signatures already fit are named
 * directly; the lambdas pass along the tool runtime or guard against a part that is not there.
 * They read app.managed when they are called, not when hooks() runs, so the table can be built
 * before those objects exist.
 */
#include "desktop/composition/hooks.h"

#include "desktop/app/app.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/context/app_config.h"
#include "desktop/dictation/dictation.h"
#include "desktop/dictation/init.h"
#include "desktop/kill_switch/kill_switch.h"
#include "desktop/local_router/init.h"
#include "desktop/looking/looking.h"
#include "desktop/pointer_overlay/overlay_handle.h"
#include "desktop/pointer_overlay/overlay_sink.h"
#include "desktop/pointer_overlay/x11_overlay_shape.h"
#include "desktop/runner/runner.h"
#include "desktop/startup/tray_menu.h"
#include "desktop/voice/push_to_talk.h"
#include "desktop/voice/runtime.h"
#include "desktop/walkthrough/controls.h"
#include "runtime/tool_runtime.h"

namespace tessik::desktop::composition {

namespace {

void attach_pointer_overlay(App& app) {
  // The overlay's title finds its X window; the display is opened only
  // when a marker is first shown.
  const auto* config = context::find_window(pointer_overlay::kWindow);
  // If the configuration lacks the window, the shape is null and init still runs with that null.
  auto shape = config ? std::make_shared<pointer_overlay::X11OverlayShape>(std::string(config->title)) : nullptr;
  pointer_overlay::init(app, app.managed.tool_runtime, std::move(shape));
}

}  // namespace

Hooks hooks() {
  // Designated initializers must follow the order in which Hooks declares its fields; an entry out
  // of place does not compile.
  return {
      .attach_looking = [](App& app) { looking::init(app, app.managed.tool_runtime); },
      .attach_pointer = attach_pointer_overlay,
      .open_local_router = [](App& app) { return local_router::init(app, app.managed.tool_runtime); },
      .start_dictation = dictation::init,
      .dictation_shortcut = dictation::on_shortcut,
      .dictation_takes =
          [](App& app, const platform::Shortcut& shortcut) {
            // With no dictation object the answer is false: the shortcut is not claimed.
            return app.managed.dictation && app.managed.dictation->takes(shortcut);
          },
      .dictation_hotkeys_changed = startup::refresh_tray_labels,
      .start_runner = runner::start_runner,
      .set_kill_switch = kill_switch::set_kill_switch,
      .hide_walkthrough = walkthrough::hide_for_kill_switch,
      .clear_pointer =
          [](App& app, pointer::ClearReason reason) {
            // Without a tool runtime the call does nothing.
            if (app.managed.tool_runtime) app.managed.tool_runtime->clear_pointer(reason);
          },
      .toggle_assistant = assistant::toggle,
      .push_to_talk = voice::global_push_to_talk,
      .pause_listening = voice::pause_listening,
      .resume_listening = voice::resume_listening,
      .transcribe_for_dictation = voice::transcribe_for_dictation,
      .speech_unavailable = voice::speech_unavailable,
  };
}

}  // namespace tessik::desktop::composition
