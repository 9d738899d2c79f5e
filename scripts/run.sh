#!/usr/bin/env bash
# Installs what building and running need when it is missing, builds Sitelark (the window
# `sitelark` and the command-line checker `sitelark-check`, optimised, in build/run/) and starts
# one of them in the folder this command is run in:
#   scripts/run.sh                 the window; its catalogue "sitelark.db" is made in (and reused
#                                  from) this folder
#   scripts/run.sh check ARGS...   sitelark-check with ARGS (for instance a seed URL and
#                                  --report links.html); its exit status is the checker's
# The window needs a desktop session; without one, run it under a virtual display:
# `xvfb-run -a -s '-screen 0 1600x1000x24' scripts/run.sh` (xvfb-run is in Debian's xvfb package).
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
cmake --preset run >/dev/null
cmake --build --preset run --target sitelark sitelark-check
cd "$here"
if [[ ${1:-} == check ]]; then
    shift
    exec "$root/build/run/check/sitelark-check" "$@"
fi
exec "$root/build/run/app/sitelark"
