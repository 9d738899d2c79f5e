#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests.
#   scripts/test.sh          debug build, every test
#   scripts/test.sh asan     AddressSanitizer + UBSan build, every test
#   scripts/test.sh tsan     ThreadSanitizer build, the catalogue and crawler tests
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-debug}
scripts/install-deps.sh --test
cmake --preset "$preset" -DSITELARK_WERROR="${SITELARK_WERROR:-OFF}"
cmake --build --preset "$preset"
ctest --preset "$preset"
