/*
 * Focus is tried only when showing the "main" window succeeded.
 */
#include "desktop/startup/main_window.h"

#include "desktop/app/app.h"

namespace tessik::desktop::startup {

void show_main_window(App& app) {
  if (app.windows.show("main")) (void)app.windows.focus("main");
}

}  // namespace tessik::desktop::startup
