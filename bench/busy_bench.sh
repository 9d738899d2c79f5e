#!/usr/bin/env bash
# Crawl speed on a busy machine: the synthetic site of PAGES pages (nginx on 127.0.0.1), crawled
# by Sitelark's engine (crawl_driver, WORKERS workers), by the same engine over the null store
# (its own limit) and by `wget --spider --recursive`, first on a quiet machine, then with LOAD
# processor-bound shell loops (`while :; do :; done`) at normal priority running beside them in
# the same session. ROUNDS interleaved rounds; each tool's best rate a mode counts. With
# BEFORE_BUILD, that build's crawl_driver is measured in turn as well.
#
#   bench/busy_bench.sh [BUILD_DIR]     (a release build with crawl_driver and
#                                        crawl_driver_nullstore built)
#
# Environment: PAGES (5000), WORKERS (10), LOAD (2), ROUNDS (2), BEFORE_BUILD (unset).
# Needs nginx, wget and sqlite3 (scripts/install-deps.sh --bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/local_sites.sh"
bench_start busy-bench "${1:-}"
pages=${PAGES:-5000}
workers=${WORKERS:-10}
load=${LOAD:-2}
rounds=${ROUNDS:-2}
null_driver=$build/bench/crawl_driver_nullstore
[[ -x $null_driver ]] || { echo "crawl_driver_nullstore not found in $build/bench" >&2; exit 1; }
before_driver=""
if [[ -n ${BEFORE_BUILD:-} ]]; then
    before_driver=$(cd "$BEFORE_BUILD" && pwd)/bench/crawl_driver
    [[ -x $before_driver ]] || { echo "crawl_driver not found in $BEFORE_BUILD/bench" >&2; exit 1; }
fi
port=$(free_port)
origin=http://127.0.0.1:$port
generate_site "$work/site" "$pages" "$origin"
chmod -R a+rX "$work"
start_nginx "    log_format bench '\$request_uri';
    access_log $work/nginx/logs/access.log bench;" "$port" "$work/site/www"
access_log=$work/nginx/logs/access.log

loops=()
stop_load() {
    local pid
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
    loops=()
}
start_load() {
    local n
    for n in $(seq "$load"); do
        sh -c 'while :; do :; done' &
        loops+=("$!")
    done
}
trap 'stop_load; bench_cleanup' EXIT

declare -A rate
# run MODE NAME COMMAND...: times the command and counts the distinct URLs it asked nginx for.
run() {
    local mode=$1 name=$2; shift 2
    : > "$access_log"
    local start end urls secs r
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1 || true
    end=$(date +%s.%N)
    urls=$(sort -u "$access_log" | wc -l)
    secs=$(echo "$end - $start" | bc -l)
    r=$(echo "$urls / $secs" | bc -l)
    local key="$mode/$name"
    if [[ -z ${rate[$key]:-} ]] || (( $(echo "$r > ${rate[$key]}" | bc -l) )); then
        rate[$key]=$r
    fi
    printf '%-6s %-14s urls=%-6d seconds=%-7.2f urls_per_second=%.0f\n' \
        "$mode" "$name" "$urls" "$secs" "$r"
}

mkdir -p "$work/run"
sitelark() {  # sitelark DRIVER: a fresh catalogue in the scratch folder
    (cd "$work/run" && rm -f sitelark.db sitelark.db-wal sitelark.db-shm &&
        "$1" "$origin/" --workers "$workers" --depth "$depth")
}
wget_spider() {
    rm -rf "$work/wget"
    wget --spider --recursive --level="$depth" -e robots=off --no-verbose \
        --directory-prefix="$work/wget" -o "$work/wget.log" "$origin/"
}

tools=(sitelark limit wget)
[[ -n $before_driver ]] && tools+=(before)
echo "== $pages pages, $workers workers, $load loops beside the busy runs, $rounds rounds"
for round in $(seq "$rounds"); do
    for mode in quiet busy; do
        [[ $mode == busy ]] && start_load
        for tool in "${tools[@]}"; do
            case $tool in
                sitelark)
                    run "$mode" sitelark sitelark "$driver"
                    if (( round == 1 )) && [[ $mode == quiet ]]; then
                        check_catalogue "$work/run/sitelark.db" "$work/site/reachable.txt"
                    fi
                    ;;
                limit) run "$mode" limit sitelark "$null_driver" ;;
                before) run "$mode" before sitelark "$before_driver" ;;
                wget) run "$mode" wget-spider wget_spider ;;
            esac
        done
        [[ $mode == busy ]] && stop_load
    done
done

echo "== summary (best of $rounds rounds)"
printf '%-6s %-14s %10s %8s %9s\n' mode tool urls/s x_wget x_limit
for mode in quiet busy; do
    for tool in sitelark before limit wget-spider; do
        key="$mode/$tool"
        [[ -n ${rate[$key]:-} ]] || continue
        printf '%-6s %-14s %10.0f %8.2f %9.2f\n' "$mode" "$tool" "${rate[$key]}" \
            "$(echo "${rate[$key]} / ${rate[$mode/wget-spider]}" | bc -l)" \
            "$(echo "${rate[$key]} / ${rate[$mode/limit]}" | bc -l)"
    done
done
