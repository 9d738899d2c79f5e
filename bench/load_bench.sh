#!/usr/bin/env bash
# Load benchmark: a crawl of a large synthetic site (100,000 pages by default) with 100 workers,
# served by nginx on 127.0.0.1. Checks that the headless crawl catalogues every reachable URL
# exactly once and leaves no queued row unvisited, compares its peak memory with a crawl of a
# site a tenth the size, then runs the same crawl from the window (offscreen) and reports the
# event loop's worst and 99th-percentile stall and the window's memory. Not run by CI.
#
#   bench/load_bench.sh [BUILD_DIR]     (a release build with crawl_driver and window_load_bench)
#
# Environment: PAGES (100000), SMALL_PAGES (10000), WORKERS (100), WINDOW (1; 0 skips the
# window's run), HEADLESS (1; 0 skips the driver's runs), PROFILE (0; 1 records the window's
# run with perf and prints where its GUI thread spends the time, overall and in the worst stall), CAP (1800: seconds before the
# window's run gives up), RUN_DIR (where the driver's catalogue is written; default
# BUILD_DIR/load-bench-run).
# Needs nginx, sqlite3 and, for PROFILE, perf (all from scripts/install-deps.sh --bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/local_sites.sh"
bench_start load-bench "${1:-}"
window=$build/bench/window_load_bench
pages=${PAGES:-100000}
small_pages=${SMALL_PAGES:-10000}
workers=${WORKERS:-100}
run_window=${WINDOW:-1}
headless=${HEADLESS:-1}
profile=${PROFILE:-0}
cap=${CAP:-1800}
run_dir=${RUN_DIR:-$build/load-bench-run}
port=$(free_port)
small_port=$(free_port)
origin=http://127.0.0.1:$port
small_origin=http://127.0.0.1:$small_port

echo "== generating the sites ($pages and $small_pages pages)"
generate_site "$work/big" "$pages" "$origin" 0 0
generate_site "$work/small" "$small_pages" "$small_origin" 0 0
chmod -R a+rX "$work"

start_nginx "    access_log off;" "$port" "$work/big/www" "$small_port" "$work/small/www"

mkdir -p "$run_dir"
crawl() {  # crawl ORIGIN: the driver over a fresh catalogue in RUN_DIR
    (cd "$run_dir" && rm -f sitelark.db sitelark.db-wal sitelark.db-shm &&
        "$driver" "$1/" --workers "$workers" --depth $depth)
}

if (( headless )); then
echo "== headless crawl of $origin ($pages pages, $workers workers)"
big=$(crawl "$origin")
echo "$big"
db=$run_dir/sitelark.db
check_catalogue "$db" "$work/big/reachable.txt"
unvisited=$(sqlite3 "$db" "select count(*) from links where was_queued = 1 and was_visited = 0")
unqueued=$(sqlite3 "$db" "select count(*) from links where was_queued = 0")
echo "queued but unvisited rows: $unvisited; rows never queued: $unqueued (both should be 0)"

echo "== headless crawl of $small_origin ($small_pages pages, $workers workers)"
small=$(crawl "$small_origin")
echo "$small"
s=$(sed -n 's/.*peak_rss_mib=\([0-9.]*\).*/\1/p' <<< "$small")
b=$(sed -n 's/.*peak_rss_mib=\([0-9.]*\).*/\1/p' <<< "$big")
printf 'peak memory: %s MiB at %d pages, %s MiB at %d pages (difference %.1f MiB)\n' \
    "$s" "$small_pages" "$b" "$pages" "$(echo "$b - $s" | bc -l)"
fi

if (( run_window )); then
    [[ -x $window ]] || { echo "window_load_bench not found in $build/bench" >&2; exit 1; }
    echo "== the window during a crawl of $origin ($pages pages, $workers workers)"
    mkdir -m 700 "$work/runtime"
    prefix=()
    (( profile )) && prefix=(perf record -q -F 1000 -k CLOCK_MONOTONIC -o "$work/perf.data" --)
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime "${prefix[@]}" "$window" "$origin/" \
        --workers "$workers" --depth $depth --cap "$cap" | tee "$work/window.out"
    if (( profile )); then
        # The GUI thread is the process's first thread: its thread id is the process id.
        gui=$(perf report -i "$work/perf.data" --sort pid --stdio 2>/dev/null \
            | sed -n 's/.* \([0-9][0-9]*\):window_load.*/\1/p' | sort -n | head -1)
        echo "== where the GUI thread (thread $gui) spends its time"
        perf report -i "$work/perf.data" --tid "$gui" --no-children -g none --sort dso,symbol \
            --stdio 2>/dev/null | grep -v '^#' | grep -v '^$' | head -40 || true
        worst_end=$(sed -n 's/^worst stall ended at monotonic \([0-9.]*\) s$/\1/p' "$work/window.out")
        if [[ -n $worst_end ]]; then
            echo "== the GUI thread during the worst stall (the 150 ms before it ended)"
            perf script -i "$work/perf.data" --tid "$gui" -F ip,sym,dso \
                --time "$(echo "$worst_end - 0.15" | bc -l),$worst_end" 2>/dev/null |
                awk '{ $1 = ""; print }' | sort | uniq -c | sort -rn | head -25 || true
        fi
    fi
    echo "(goal: the event loop never stalls more than 50 ms)"
fi
