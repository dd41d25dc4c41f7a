/*
 * Queues a task on the GLib main loop from whichever thread calls; the task runs once, and its
 * heap copy is freed when the source is removed.
 */
#include "desktop/shell/gtk_main_thread.h"

#include <glib.h>

namespace tessik::desktop::shell {

void GtkMainThread::post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tessik::desktop::shell
