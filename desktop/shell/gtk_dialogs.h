// The folder chooser through GTK's native file dialog (the desktop portal's
// where one runs), and error messages through GTK's message dialog.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "desktop/platform/dialogs.h"

namespace tessik::desktop::shell {

class GtkDialogs final : public platform::Dialogs {
 public:
  // `parent` gives the dialog's parent window when it exists.
  explicit GtkDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void pick_folders(const platform::FolderPick& pick, std::function<void(std::vector<std::string>)> done) override;
  void show_error(const platform::Notice& notice, std::function<void()> closed) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace tessik::desktop::shell
