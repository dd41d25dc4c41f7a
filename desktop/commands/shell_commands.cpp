/*
 * Serves the page calls that go to the shell itself: the event channel, start at login and the
 * folder picker. Each body reads its arguments through the Invocation, acts on a member of App and
 * answers through the reply it was given. The event bodies share small readers that check the
 * event name, the target and the payload, and only the two that send events also check that the
 * window may emit them. The folder picker is the one body that hands its reply on, to the dialog's
 * callback.
 */
#include "desktop/commands/shell_commands.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/app/app.h"
#include "desktop/context/command_permission_sets.h"

namespace tessik::desktop::commands {

namespace {

namespace json = support::json;

enum class TargetKind { Any, AnyLabel };

inline auto json_schema(json::Tag<TargetKind>) {
  return json::enumeration<TargetKind>("EventTarget", {{"Any", TargetKind::Any}, {"AnyLabel", TargetKind::AnyLabel}});
}

// The label is optional here because only AnyLabel needs one; target_label makes that check after
// parsing.
struct Target {
  TargetKind kind = TargetKind::Any;
  std::optional<std::string> label;
};

inline auto json_schema(json::Tag<Target>) {
  return json::record<Target>("EventTarget", {}, json::field("kind", &Target::kind),
                              json::field("label", &Target::label));
}

// Fields left out stay empty and get their defaults in dialog_open, where a missing directory
// counts as false and so is refused.
struct PickOptions {
  std::optional<bool> directory;
  std::optional<bool> multiple;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

inline auto json_schema(json::Tag<PickOptions>) {
  return json::record<PickOptions>(
      "OpenDialogOptions", {.ignore_unknown = true}, json::field("directory", &PickOptions::directory),
      json::field("multiple", &PickOptions::multiple), json::field("title", &PickOptions::title),
      json::field("defaultPath", &PickOptions::default_path));
}

// Event names stay within the characters the channel has always allowed.
Result<std::string> event_name(const Invocation& call) {
  auto name = TESSIK_TRY(call.arg<std::string>("event"));
  // Starts false for an empty name, which the loop below would otherwise let through.
  bool valid = !name.empty();
  for (unsigned char c : name) {
    // Plain ASCII ranges, so the bytes of any non-ASCII letter fail. "voice:state/1" passes, while
    // "voice state" fails on its blank.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) valid = false;
  }
  if (!valid) return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  return name;
}

// An event the calling window may send: a page sends only the events it
// owns, never one of the core's.
Result<std::string> page_event(const Invocation& call) {
  auto name = TESSIK_TRY(event_name(call));
  if (!context::may_emit(call.window, name)) return fail("Event {} not allowed by ACL", name);
  return name;
}

// Gives the label to send to, or none for no particular one. A missing target, a null one and kind
// Any all read as none, even if Any comes with a label: kind "Any" with label "main" still gives
// none.
Result<std::optional<std::string>> target_label(const Invocation& call) {
  auto target = TESSIK_TRY(call.optional_arg<Target>("target"));
  if (!target || target->kind == TargetKind::Any) return std::optional<std::string>{};
  if (!target->label)
    return fail("invalid args `target` for command `{}`: a target of kind AnyLabel needs a label", call.command);
  return target->label;
}

// A missing payload becomes null rather than an error, so an event can be sent by name alone.
nlohmann::ordered_json payload(const Invocation& call) {
  if (!call.args.is_object()) return nullptr;
  auto found = call.args.find("payload");
  if (found == call.args.end()) return nullptr;
  return nlohmann::ordered_json(*found);
}

void listen(App& app, const Invocation& call, Reply reply) {
  // TESSIK_TRY returns early from the function around it. Inside this lambda that yields an
  // Outcome, so a bad argument and a success both reach the single reply call below. The other
  // event bodies use the same pattern.
  auto answer = [&]() -> Outcome {
    // Checks only the characters of the name: listening, unlike emitting, is not limited to the
    // events the window owns.
    auto event = TESSIK_TRY(event_name(call));
    auto label = TESSIK_TRY(target_label(call));
    auto handler = TESSIK_TRY(call.arg<std::uint32_t>("handler"));
    return app.events.listen(call.window, std::move(event), events::ListenTarget{std::move(label)}, handler);
  };
  reply(answer());
}

void unlisten(App& app, const Invocation& call, Reply reply) {
  auto answer = [&]() -> Outcome {
    auto event = TESSIK_TRY(event_name(call));
    auto id = TESSIK_TRY(call.arg<std::uint32_t>("eventId"));
    app.events.unlisten(call.window, event, id);
    return nullptr;
  };
  reply(answer());
}

void emit(App& app, const Invocation& call, Reply reply) {
  auto answer = [&]() -> Outcome {
    auto event = TESSIK_TRY(page_event(call));
    app.events.emit(std::move(event), payload(call));
    return nullptr;
  };
  reply(answer());
}

void emit_to(App& app, const Invocation& call, Reply reply) {
  auto answer = [&]() -> Outcome {
    // Read before the event, so a call with both a bad target and a bad event name is rejected for
    // the target.
    auto label = TESSIK_TRY(target_label(call));
    auto event = TESSIK_TRY(page_event(call));
    if (label)
      app.events.emit_to(std::move(*label), std::move(event), payload(call));
    else
      app.events.emit(std::move(event), payload(call));
    return nullptr;
  };
  reply(answer());
}

void autostart_enable(App& app, const Invocation&, Reply reply) {
  auto done = app.autostart.enable();
  reply(done ? Outcome(nullptr) : Outcome(std::move(done).take_error()));
}

void autostart_disable(App& app, const Invocation&, Reply reply) {
  auto done = app.autostart.disable();
  reply(done ? Outcome(nullptr) : Outcome(std::move(done).take_error()));
}

void autostart_is_enabled(App& app, const Invocation&, Reply reply) {
  auto enabled = app.autostart.is_enabled();
  // The condition asks whether the query worked, not what it found: a successful answer of false
  // is sent as false, and only a failed query sends an error.
  reply(enabled ? Outcome(*enabled) : Outcome(std::move(enabled).take_error()));
}

// Refuses anything but a folder request before the dialog opens. Leaving out the options
// altogether is refused too, since directory then defaults to false.
void dialog_open(App& app, const Invocation& call, Reply reply) {
  auto options = call.optional_arg<PickOptions>("options");
  if (!options) return reply(std::move(options).take_error());
  const PickOptions picked = options->value_or(PickOptions{});
  if (!picked.directory.value_or(false)) return reply(fail("only folders can be chosen here"));
  const bool multiple = picked.multiple.value_or(false);
  // The callback may run after this function has returned, so it owns the reply and a copy of the
  // flag and refers to nothing in call. The reply is moved only here, once the early returns that
  // need it are past.
  app.dialogs.pick_folders(
      {.title = picked.title.value_or(""), .multiple = multiple, .start_folder = picked.default_path},
      [reply = std::move(reply), multiple](std::vector<std::string> folders) {
        // No folder chosen answers null, even when several were allowed. Otherwise the flag
        // decides the shape, not the count: one folder "/a" is sent as a list holding "/a" if
        // multiple is set, and as the plain string "/a" if not.
        if (folders.empty()) return reply(nullptr);
        if (multiple) return reply(nlohmann::ordered_json(folders));
        reply(nlohmann::ordered_json(folders.front()));
      });
}

constexpr std::array<ShellCommand, 8> kShellCommands{{
    {"plugin:event|listen", listen},
    {"plugin:event|unlisten", unlisten},
    {"plugin:event|emit", emit},
    {"plugin:event|emit_to", emit_to},
    {"plugin:autostart|enable", autostart_enable},
    {"plugin:autostart|disable", autostart_disable},
    {"plugin:autostart|is_enabled", autostart_is_enabled},
    {"plugin:dialog|open", dialog_open},
}};

}  // namespace

std::span<const ShellCommand> shell_command_table() { return kShellCommands; }

}  // namespace tessik::desktop::commands
