// Loads one speech model in a process of its own and says whether it loaded,
// so that a model file that makes the speech engine end its process never
// reaches the application's own engine.
#include <cstdio>
#include <cstdlib>

#include "voice/speech/model_probe.h"

int main(int argc, char** argv) {
  const int code = tessik::voice::speech::run_probe_program(argc, argv);
  // The verdict is out; the engine's own clean-up at exit has nothing to add.
  std::fflush(stdout);
  std::_Exit(code);
}
