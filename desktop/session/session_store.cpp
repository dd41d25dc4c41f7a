/*
 * Each operation opens the keychain before it touches the one fixed item, and turns a failure into
 * a message naming the step that failed. The command functions only fetch the keychain from the
 * app and pass errors through.
 */
#include "desktop/session/session_store.h"

#include "desktop/app/app.h"
#include "support/json_tree.h"

namespace tessik::desktop::session {

// A failed result means the keychain could not be read; a successful but empty optional means
// nothing is stored.
Result<std::optional<std::string>> load(tessik::platform::Keychain& keychain) {
  TESSIK_TRY(tessik::platform::open_keychain(keychain));
  auto stored = keychain.get(kService, kAccount);
  if (!stored) return fail("cannot read keychain: {}", stored.error());
  return std::move(stored).value();
}

Status save(tessik::platform::Keychain& keychain, std::string_view session) {
  // The size comes first, so a huge text is never parsed.
  if (session.size() > kMaxBytes) return fail("session is too large");
  // Parsing only decides acceptance: `[1]` is valid JSON but is refused, and what gets stored is
  // the caller's own text, not a re-serialized copy.
  auto parsed = support::json::parse(session);
  if (!parsed || parsed->kind != support::json::Kind::Object) return fail("session must be a JSON object");
  TESSIK_TRY(tessik::platform::open_keychain(keychain));
  if (auto stored = keychain.set(kService, kAccount, session); !stored)
    return fail("cannot write keychain: {}", stored.error());
  return {};
}

Status clear(tessik::platform::Keychain& keychain) {
  TESSIK_TRY(tessik::platform::open_keychain(keychain));
  if (auto removed = keychain.remove(kService, kAccount); !removed)
    return fail("cannot clear keychain: {}", removed.error());
  return {};
}

commands::Outcome load_command(App& app, const commands::Invocation&) {
  auto stored = TESSIK_TRY(load(app.keychain));
  // The text goes out as one JSON string, so the page parses it itself; nothing stored becomes
  // null.
  return stored ? nlohmann::ordered_json(*stored) : nlohmann::ordered_json(nullptr);
}

commands::Outcome save_command(App& app, const commands::Invocation& call) {
  auto text = TESSIK_TRY(call.arg<std::string>("session"));
  TESSIK_TRY(save(app.keychain, text));
  return nullptr;
}

commands::Outcome clear_command(App& app, const commands::Invocation&) {
  TESSIK_TRY(clear(app.keychain));
  return nullptr;
}

}  // namespace tessik::desktop::session
