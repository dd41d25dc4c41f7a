// Whether the folders where things a person made are kept still take a
// write: the configuration folder (the application's own settings files)
// and the web view's data folder (the pages' store: conversations and page
// settings). The web view writes its store on its own and drops a failed
// write without a word, so the pages ask here and tell the person what is
// not being saved.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/commands/invocation.h"
#include "support/result.h"

namespace tessik::desktop {
struct App;
}

namespace tessik::desktop::storage {

// Which store a folder holds, as the pages name it.
enum class Store { Settings, Pages };

struct Folder {
  Store store;
  std::filesystem::path path;
};

// One store that does not take a write.
struct StoreProblem {
  Store store;
  std::filesystem::path folder;
  std::string error;  // the system's text
};

// Makes a small file in the folder (creating the folder when missing),
// writes and syncs it, then removes it: what a save there needs.
Status try_write(const std::filesystem::path& folder);

using TryWrite = std::function<Status(const std::filesystem::path&)>;

// The stores whose folder refused the write, in the order given.
std::vector<StoreProblem> check_stores(const std::vector<Folder>& folders, const TryWrite& write = try_write);

// [{"store": "settings"|"pages", "folder", "error"}]; empty when all is well.
nlohmann::ordered_json to_json(const std::vector<StoreProblem>& problems);

// Command `storage_check`: the problems, as above; the writes run on the
// blocking pool.
boost::asio::awaitable<commands::Outcome> check_command(App& app, commands::Invocation call);

}  // namespace tessik::desktop::storage
