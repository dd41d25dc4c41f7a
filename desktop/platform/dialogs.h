// The platform's own file dialogs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessik::desktop::platform {

struct FolderPick {
  std::string title;
  bool multiple = false;
  std::optional<std::string> start_folder;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a folder chooser; `done` receives the chosen folders, none when
  // the user cancelled. Called on the main thread; `done` runs there too.
  virtual void pick_folders(const FolderPick& pick, std::function<void(std::vector<std::string>)> done) = 0;
};

}  // namespace tessik::desktop::platform
