#include "desktop/shell/run.h"

int main() { return tessik::desktop::shell::run(); }
