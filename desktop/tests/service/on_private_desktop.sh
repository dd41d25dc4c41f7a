#!/usr/bin/env bash
# Runs a command inside a throw-away keyring and on a virtual display of its
# own: how each desktop service test runs (and how ctest lists them).
#   on_private_desktop.sh COMMAND [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
exec "$root/scripts/with-keyring" xvfb-run -a -s "-screen 0 1280x800x24" "$@"
