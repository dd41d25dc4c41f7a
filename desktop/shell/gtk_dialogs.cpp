#include "desktop/shell/gtk_dialogs.h"

#include <string>
#include <vector>

namespace tessik::desktop::shell {

namespace {

using Done = std::function<void(std::vector<std::string>)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  std::vector<std::string> folders;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      if (char* path = g_file_get_path(G_FILE(f->data))) {
        folders.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  (*done)(std::move(folders));
  delete done;
  g_object_unref(dialog);
}

void on_closed(GtkDialog* dialog, gint, gpointer data) {
  auto* closed = static_cast<std::function<void()>*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*closed)();
  delete closed;
}

}  // namespace

void GtkDialogs::show_error(const platform::Notice& notice, std::function<void()> closed) {
  // No parent: the windows may all be hidden (at start-up they are), and a
  // window manager may keep a hidden window's dialogs hidden with it.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             notice.text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", notice.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), notice.title.c_str());
  // Shown on its own, maybe before any window: in the task bar and in
  // front, so a person who started the program from a menu sees it.
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Every way of closing it (the button, Escape, the window manager's
  // close) ends in one response.
  g_signal_connect(dialog, "response", G_CALLBACK(on_closed), new std::function<void()>(std::move(closed)));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkDialogs::pick_folders(const platform::FolderPick& pick, Done done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(pick.title.empty() ? nullptr : pick.title.c_str(), parent_ ? parent_() : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), pick.multiple);
  // It opens in a folder, the home folder unless the page names one, and
  // never on "Recent": there it lists nothing the first time, and it keeps
  // its accept button off until a row is picked, so a location typed after
  // Ctrl+L could not be chosen. In a folder the button chooses what is
  // typed, or the folder itself.
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (!pick.start_folder || !gtk_file_chooser_set_current_folder(chooser, pick.start_folder->c_str()))
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tessik::desktop::shell
