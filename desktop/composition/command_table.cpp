/*
 * Joins command names to the functions that serve them in one constant array, handed out as a
 * span. commands::dispatch takes such a span, scans it for the name, then calls the row's body
 * directly or spawns it as a task, so choosing sync or async for a row decides where the work
 * runs. A sync body holds up the caller of dispatch until it returns; an async body is started on
 * the runtime's executor. Each helper accepts its own body type, so a row whose helper does not
 * fit the function's signature fails to compile.
 */
#include "desktop/composition/command_table.h"

#include <array>

#include "desktop/approvals/approvals_commands.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/dictation/dictation_commands.h"
#include "desktop/kill_switch/kill_switch.h"
#include "desktop/local_router/router_commands.h"
#include "desktop/looking/looking.h"
#include "desktop/pairing/pairing.h"
#include "desktop/permissions/permissions_commands.h"
#include "desktop/runner/runner.h"
#include "desktop/session/session_store.h"
#include "desktop/startup/window_commands.h"
#include "desktop/status/status.h"
#include "desktop/storage/store_check.h"
#include "desktop/tools/allowed_folders.h"
#include "desktop/tools/input_target.h"
#include "desktop/tools/tool_commands.h"
#include "desktop/tools/tool_execute.h"
#include "desktop/tools/tool_interrupt.h"
#include "desktop/tools/write_preview_command.h"
#include "desktop/user_files/user_files_commands.h"
#include "desktop/voice/commands.h"
#include "desktop/walkthrough/controls.h"
#include "desktop/walkthrough/walkthrough_log.h"

namespace tessik::desktop::composition {

using commands::async;
using commands::Command;
using commands::sync;

namespace {

// A row without a body is answered "Command {} not found" until the
// subsystem that serves it adds its body here.
constexpr std::array<Command, 78> kCommands{{
    sync("status", status::status_command),
    async("start_pairing", pairing::start_pairing_command),
    sync("set_allowed_folders", tools::set_allowed_folders_command),
    sync("start_agent", runner::start_agent_command),
    sync("stop_agent", runner::stop_agent_command),
    async("approvals", approvals::approvals_command),
    async("decide", approvals::decide_command),
    sync("activity", status::activity_command),
    sync("unpair", pairing::unpair_command),
    sync("show_window", startup::show_window),
    sync("talk_to_tessik", startup::talk_to_tessik),
    sync("dictation_cloud_transcript", dictation::cloud_transcript_command),
    async("dictation_transcribe_local", dictation::transcribe_local_command),
    sync("dictation_cancel", dictation::cancel_command),
    async("dictation_insert", dictation::insert_command),
    sync("dictation_fail", dictation::fail_command),
    async("dictation_end", dictation::end_command),
    async("dictation_begin", dictation::begin_command),
    sync("dictation_settings_set", dictation::settings_set_command),
    sync("dictation_settings_get", dictation::settings_get_command),
    async("voice_transcribe_wav", voice::transcribe_wav_command),
    async("user_files_open", user_files::open_command),
    async("user_files_list", user_files::list_command),
    async("user_files_read", user_files::read_command),
    async("user_files_save", user_files::save_command),
    async("voice_first_token", voice::first_token_command),
    async("voice_run_begin", voice::run_begin_command),
    async("voice_resume_listening", voice::resume_listening_command),
    async("voice_stop_speaking", voice::stop_speaking_command),
    async("voice_speak", voice::speak_command),
    async("voice_push_to_talk", voice::push_to_talk_command),
    async("voice_stop", voice::stop_command),
    async("voice_start", voice::start_command),
    async("voice_download_models", voice::download_models_command),
    async("voice_set_settings", voice::set_settings_command),
    async("voice_status", voice::status_command),
    async("local_router_reveal_key", local_router::reveal_key_command),
    async("local_router_rotate_key", local_router::rotate_key_command),
    async("local_router_remove_combo", local_router::remove_combo_command),
    async("local_router_update_combo", local_router::update_combo_command),
    async("local_router_add_combo", local_router::add_combo_command),
    async("local_router_list_combos", local_router::list_combos_command),
    async("local_router_set_connection_pricing", local_router::set_connection_pricing_command),
    async("local_router_remove_connection", local_router::remove_connection_command),
    async("local_router_add_connection", local_router::add_connection_command),
    async("local_router_set_ollama_url", local_router::set_ollama_url_command),
    async("local_router_set_port", local_router::set_port_command),
    async("local_router_disable", local_router::disable_command),
    async("local_router_enable", local_router::enable_command),
    async("local_router_status", local_router::status_command),
    async("tool_audit", tools::tool_audit_command),
    async("permissions_request", permissions::request_command),
    async("permissions_status", permissions::status_command),
    sync("kill_switch", kill_switch::kill_switch_command),
    sync("assistant_hide", assistant::hide_command),
    sync("assistant_set_activity", assistant::set_activity_command),
    sync("assistant_command", assistant::command_command),
    sync("assistant_activity", assistant::activity_command),
    sync("assistant_push_to_talk", assistant::push_to_talk_command),
    sync("assistant_take_commands", assistant::take_commands_command),
    sync("walkthrough_log", walkthrough::log_command),
    sync("walkthrough_set", walkthrough::set_command),
    sync("pointer_clear", tools::pointer_clear_command),
    sync("tray_looking", looking::tray_looking_command),
    sync("tool_policy_set", tools::tool_policy_set_command),
    sync("tool_policy_get", tools::tool_policy_get_command),
    sync("tool_approve", tools::tool_approve_command),
    sync("tool_deny", tools::tool_deny_command),
    async("tool_execute", tools::tool_execute_command),
    sync("tool_interrupt", tools::tool_interrupt_command),
    async("input_target", tools::input_target_command),
    sync("tool_input_window", tools::tool_input_window_command),
    sync("tool_write_preview", tools::tool_write_preview_command),
    sync("session_clear", session::clear_command),
    sync("session_load", session::load_command),
    sync("session_save", session::save_command),
    async("storage_check", storage::check_command),
    sync("assistant_toggle", startup::assistant_toggle),
}};

}  // namespace

// The span points into a constant array with static storage, and the names are string literals, so
// callers may keep it, and the Command pointers found in it, for the whole run. Its length is the
// array's declared 78. A new row needs that number raised, or the initializer has too many
// elements and does not compile; after removing a row without lowering it, the tail is filled by a
// default Command with an empty name and no body. Row order matters only if a name appears twice:
// find returns the first match, so the later row would not run.
std::span<const Command> command_table() { return kCommands; }

}  // namespace tessik::desktop::composition
