#!/usr/bin/env bash
# Processor instructions a crawled URL, counted by callgrind: repeatable whatever else loads the
# machine, where URLs a second are not. Crawls the synthetic site of PAGES pages (nginx on
# 127.0.0.1) with each given build's crawl_driver and crawl_driver_nullstore (the crawl's own
# limit) under `valgrind --tool=callgrind`, and prints for each run the instructions a URL in
# all, in the workers (SpiderEngine's worker threads) and in the catalogue's writer thread.
#
#   bench/instructions_bench.sh BUILD_DIR [BUILD_DIR ...]   (release builds with both drivers)
#
# Environment: PAGES (300), WORKERS (10), KEEP (unset; a folder to keep the callgrind files in).
# Under callgrind a crawl runs some fifty times slower: keep PAGES small. A page that stalls for
# the crawl's stall limit on a loaded machine ends as an error and is reported.
# Needs nginx, valgrind and sqlite3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/local_sites.sh"
(( $# >= 1 )) || { echo "usage: $0 BUILD_DIR [BUILD_DIR ...]" >&2; exit 2; }
command -v valgrind > /dev/null || { echo "valgrind not found" >&2; exit 1; }
builds=()
for b in "$@"; do
    d=$(cd "$b" && pwd)
    for driver in crawl_driver crawl_driver_nullstore; do
        [[ -x $d/bench/$driver ]] || { echo "$driver not found in $d/bench" >&2; exit 1; }
    done
    builds+=("$d")
done
depth=25
bench_workdir instructions
pages=${PAGES:-300}
workers=${WORKERS:-10}
port=$(free_port)
generate_site "$work/site" "$pages" "http://127.0.0.1:$port"
chmod -R a+rX "$work"
start_nginx "    access_log off;" "$port" "$work/site/www"

# inclusive COUNTS_FILE FUNCTION: the instructions spent in FUNCTION and all it called.
inclusive() {
    callgrind_annotate --inclusive=yes "$1" 2> /dev/null | grep -F "$2" | head -1 |
        awk '{gsub(",", "", $1); print $1}'
}

n=0
for build in "${builds[@]}"; do
    n=$((n + 1))
    for driver in crawl_driver crawl_driver_nullstore; do
        out=$work/callgrind.$n.$driver
        rm -rf "$work/run" && mkdir -p "$work/run"
        line=$(cd "$work/run" && valgrind --tool=callgrind --callgrind-out-file="$out" \
            "$build/bench/$driver" "http://127.0.0.1:$port/" --workers "$workers" \
            --depth $depth 2> /dev/null)
        urls=$(sed -n 's/.* rows=\([0-9]*\) .*/\1/p' <<< "$line")
        errors=$(sed -n 's/.* errors=\([0-9]*\) .*/\1/p' <<< "$line")
        total=$(callgrind_annotate "$out" 2> /dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
        workers_ir=$(inclusive "$out" "SpiderEngine::_work(")
        writer_ir=$(inclusive "$out" "PageWriter::_run() [")
        printf 'build=%s run=%-22s urls=%d errors=%d instructions_per_url=%.0f workers=%.0f writer=%.0f\n' \
            "$build" "$driver" "$urls" "$errors" "$(echo "$total / $urls" | bc -l)" \
            "$(echo "${workers_ir:-0} / $urls" | bc -l)" "$(echo "${writer_ir:-0} / $urls" | bc -l)"
        if [[ -n ${KEEP:-} ]]; then
            mkdir -p "$KEEP" && cp "$out" "$KEEP/"
        fi
    done
done
