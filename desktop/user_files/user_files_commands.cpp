/*
 * Each command reads its arguments, resolves the files folder through store and hands both to one
 * file task, whose value or error becomes the reply. Save and open also check the kill switch,
 * after the arguments and before the folder, while list and read never ask for it.
 */
#include "desktop/user_files/user_files_commands.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/app/app.h"
#include "runtime/tool_runtime.h"
#include "support/text.h"
#include "user_files/file_task.h"
#include "user_files/open_file.h"

namespace tessik::desktop::user_files {

namespace files = tessik::user_files;

Result<std::filesystem::path> store(App& app) { return app.files_folder(); }

namespace {

// Saving a file the model wrote and opening it in another program are
// actions on this computer: the kill switch pauses them as it pauses the
// tools. Work already handed to the blocking pool finishes.
Status kill_switch_off(App& app, const commands::Invocation& call) {
  // When the tool runtime cannot be had, the switch cannot be read either, so the save or open
  // ends with that error instead of going ahead.
  auto runtime = TESSIK_TRY(call.managed(app.managed.tool_runtime, "runtime"));
  if (runtime->kill_switch_active()) return fail("kill switch active");
  return {};
}

}  // namespace

boost::asio::awaitable<commands::Outcome> list_command(App& app, commands::Invocation call) {
  auto folder = TESSIK_CO_TRY(call.optional_arg<std::string>("folder"));
  files::UserFiles store_at(TESSIK_CO_TRY(store(app)));
  // The job owns the store and the folder name, so it does not depend on this coroutine's locals
  // while it runs on a pool thread.
  auto list = [store_at = std::move(store_at), folder = std::move(folder)] {
    // An absent folder stays nullopt, distinct from an empty name; the view points into the string
    // the job owns, so it is valid for the whole call.
    return store_at.list(folder ? std::optional<std::string_view>(*folder) : std::nullopt);
  };
  auto listed = co_await files::file_task(app.blocking, std::move(list));
  co_return files::to_json(TESSIK_CO_TRY(std::move(listed)));
}

boost::asio::awaitable<commands::Outcome> read_command(App& app, commands::Invocation call) {
  auto path = TESSIK_CO_TRY(call.arg<std::string>("path"));
  files::UserFiles store_at(TESSIK_CO_TRY(store(app)));
  auto read = [store_at = std::move(store_at), path = std::move(path)] { return store_at.read(path); };
  auto text = co_await files::file_task(app.blocking, std::move(read));
  co_return TESSIK_CO_TRY(std::move(text));
}

boost::asio::awaitable<commands::Outcome> save_command(App& app, commands::Invocation call) {
  auto path = TESSIK_CO_TRY(call.arg<std::string>("path"));
  auto content = TESSIK_CO_TRY(call.arg<std::string>("content"));
  TESSIK_CO_TRY(kill_switch_off(app, call));
  files::UserFiles store_at(TESSIK_CO_TRY(store(app)));
  auto save = [store_at = std::move(store_at), path = std::move(path), content = std::move(content)] {
    return store_at.save(path, content);
  };
  auto saved = co_await files::file_task(app.blocking, std::move(save));
  // A native path need not be valid UTF-8, but a JSON string must be, so the bytes are decoded
  // lossily before they go into the reply.
  co_return support::decode_utf8_lossy(TESSIK_CO_TRY(std::move(saved)).native());
}

boost::asio::awaitable<commands::Outcome> open_command(App& app, commands::Invocation call) {
  auto path = TESSIK_CO_TRY(call.arg<std::string>("path"));
  TESSIK_CO_TRY(kill_switch_off(app, call));
  files::UserFiles store_at(TESSIK_CO_TRY(store(app)));
  auto opened = co_await files::open_file(app.launcher, app.blocking, std::move(store_at), std::move(path));
  TESSIK_CO_TRY(std::move(opened));
  co_return nullptr;
}

}  // namespace tessik::desktop::user_files
