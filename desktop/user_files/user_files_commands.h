// The main window's four commands on the application's own files folder
// ("Tessik" in the Documents folder): list, read, save and open. They do not
// pass the tool gate; the folder's path rules are their guard, and the kill
// switch refuses a save or an open ("kill switch active"). Each runs its
// file work as one task on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>

#include "desktop/commands/invocation.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::user_files {

// The files folder's path (not created here).
Result<std::filesystem::path> store(App& app);

// `user_files_list`: optional "folder" (absent or null: the whole folder);
// replies the entries sorted by path.
boost::asio::awaitable<commands::Outcome> list_command(App& app, commands::Invocation call);
// `user_files_read`: "path"; replies the file's text.
boost::asio::awaitable<commands::Outcome> read_command(App& app, commands::Invocation call);
// `user_files_save`: "path", "content"; replies the saved file's absolute
// path.
boost::asio::awaitable<commands::Outcome> save_command(App& app, commands::Invocation call);
// `user_files_open`: "path"; hands the file to its default application and
// replies null.
boost::asio::awaitable<commands::Outcome> open_command(App& app, commands::Invocation call);

}  // namespace tessik::desktop::user_files
