// The folder chooser through GTK's native file dialog (the desktop portal's
// where one runs).
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "desktop/platform/dialogs.h"

namespace tessik::desktop::shell {

class GtkDialogs final : public platform::Dialogs {
 public:
  // `parent` gives the dialog's parent window when it exists.
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void pick_folders(const platform::FolderPick& pick, std::function<void(std::vector<std::string>)> done) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace tessik::desktop::shell
