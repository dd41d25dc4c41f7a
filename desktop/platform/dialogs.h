// The platform's own dialogs: the folder chooser and error messages.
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

// A message that stops what the person was doing: a failure they must act
// on before they can go on.
struct Notice {
  std::string title;
  std::string text;    // one sentence: what went wrong
  std::string detail;  // below it: the system's words, and what to do
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a folder chooser; `done` receives the chosen folders, none when
  // the user cancelled. Called on the main thread; `done` runs there too.
  virtual void pick_folders(const FolderPick& pick, std::function<void(std::vector<std::string>)> done) = 0;
  // Shows an error message with one button to close it; `closed` runs once
  // it is closed, however that happens. Called on the main thread; `closed`
  // runs there too.
  virtual void show_error(const Notice& notice, std::function<void()> closed) = 0;
};

}  // namespace tessik::desktop::platform
