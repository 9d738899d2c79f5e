#!/usr/bin/env bash
# Installs what building and running need when it is missing, builds Sitelark (the program alone,
# optimised) and starts it. The catalogue "sitelark.db" is created in (and reused from) the folder
# this command is run in. The window needs a desktop session; without one, run it under a virtual
# display: `xvfb-run -a scripts/run.sh` (xvfb-run is in Debian's xvfb package).
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset run >/dev/null
cmake --build --preset run --target sitelark
cd "$here"
exec "$OLDPWD/build/run/app/sitelark"
