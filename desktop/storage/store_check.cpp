#include "desktop/storage/store_check.h"

#include "desktop/app/app.h"
#include "support/async.h"
#include "support/blocking.h"
#include "support/files.h"

namespace tessik::desktop::storage {

namespace fs = std::filesystem;

namespace {

// The probe's own name: a file of neither the shell nor the web view.
constexpr const char* kProbeName = ".tessik-store-check";

std::string_view store_name(Store store) { return store == Store::Settings ? "settings" : "pages"; }

}  // namespace

Status try_write(const fs::path& folder) {
  const fs::path probe = folder / kProbeName;
  // Synced before it counts: on a full disk the data, not the name, is what
  // finds no room.
  if (auto failed = support::replace_file(probe, "written and synced\n",
                                          {.temp_prefix = ".tessik-check-", .mode = 0600, .create_folder = true}))
    return Error{failed->system_text};
  std::error_code ignored;
  fs::remove(probe, ignored);
  return {};
}

std::vector<StoreProblem> check_stores(const std::vector<Folder>& folders, const TryWrite& write) {
  std::vector<StoreProblem> problems;
  for (const auto& folder : folders) {
    if (auto written = write(folder.path); !written)
      problems.push_back({.store = folder.store, .folder = folder.path, .error = written.error()});
  }
  return problems;
}

nlohmann::ordered_json to_json(const std::vector<StoreProblem>& problems) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& problem : problems) {
    nlohmann::ordered_json entry;
    entry["store"] = store_name(problem.store);
    entry["folder"] = problem.folder.string();
    entry["error"] = problem.error;
    out.push_back(std::move(entry));
  }
  return out;
}

boost::asio::awaitable<commands::Outcome> check_command(App& app, commands::Invocation) {
  std::vector<Folder> folders;
  // A folder that cannot even be named is a store that cannot be written.
  std::vector<StoreProblem> unnamed;
  auto add = [&](Store store, const Result<fs::path>& path) {
    if (path)
      folders.push_back({store, *path});
    else
      unnamed.push_back({.store = store, .folder = {}, .error = path.error()});
  };
  add(Store::Settings, app.config_folder());
  if (app.pages_store_folder) add(Store::Pages, app.pages_store_folder());
  auto check = [folders = std::move(folders)] { return Result<std::vector<StoreProblem>>(check_stores(folders)); };
  auto checked = co_await support::run_blocking_result(app.blocking, std::move(check), "store check failed");
  auto problems = TESSIK_CO_TRY(std::move(checked));
  problems.insert(problems.end(), unnamed.begin(), unnamed.end());
  co_return to_json(problems);
}

}  // namespace tessik::desktop::storage
