// The composition root's entry: the shell runs the application with the
// subsystems wired together and the command table on top.
#include "desktop/composition/hooks.h"
#include "desktop/composition/router.h"
#include "desktop/shell/run.h"

int main() {
  using namespace tessik::desktop;
  return shell::run({.hooks = composition::hooks(), .handle_call = composition::handle_call});
}
