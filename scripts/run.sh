#!/usr/bin/env bash
# Installs what is missing, builds Sitelark and starts it. The catalogue "sitelark.db" is
# created in (and reused from) the folder this command is run in.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target sitelark
cd "$here"
exec "$OLDPWD/build/release/app/sitelark"
