#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format makes of it (.clang-format holds the
# house style); lists each file that differs. `scripts/check-format.sh --fix` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [[ "${1:-}" == "--fix" ]]; then
    clang-format -i "${sources[@]}"
    exit 0
fi
status=0
for f in "${sources[@]}"; do
    if ! clang-format --dry-run --Werror "$f" 2>/dev/null; then
        echo "not formatted: $f (scripts/check-format.sh --fix)"
        status=1
    fi
done
exit $status
