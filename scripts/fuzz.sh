#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer + UBSan and runs each for a
# bounded time over its seed corpus. Any crash, leak, sanitizer report or failed check ends the
# run with a failure; the input that caused it is left in build/fuzz/artifacts/.
#   scripts/fuzz.sh [seconds per target, default 45] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
seconds=${1:-45}
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(fuzz_normalize_url fuzz_split_url fuzz_extract_links fuzz_extract_differential fuzz_exporters fuzz_robots)

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSITELARK_SANITIZE=address,undefined \
    -DSITELARK_BUILD_FUZZ=ON -DSITELARK_BUILD_APP=OFF \
    -DSITELARK_BUILD_TESTS=OFF -DSITELARK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel 2 --target "${targets[@]}"

mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
    # New inputs go to a scratch folder; the committed seeds stay as they are.
    work=$(mktemp -d)
    echo "== $target: ${seconds}s"
    # A fixed seed makes every run walk the same inputs, so CI repeats what passed here.
    if ! "$build/fuzz/$target" -seed=1 -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
            -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
            "$work" "fuzz/corpus/${target#fuzz_}" 2>"$build/$target.log"; then
        status=1
        echo "!! $target failed; see $build/$target.log"
        tail -40 "$build/$target.log"
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$build/$target.log" || true
    rm -rf "$work"
done
exit $status
