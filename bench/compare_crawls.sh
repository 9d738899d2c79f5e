#!/usr/bin/env bash
# Before/after crawl comparison: two release builds crawl the same sites in turn (interleaved,
# ROUNDS times, 10 workers), on the synthetic site of PAGES pages and, when DOC_TREE names a
# folder of HTML documentation, on that tree as well; with each build's engine over a store
# that costs next to nothing (crawl_driver_nullstore: the crawl's own limit) and with
# `wget --spider --recursive` in the same rounds. Prints each run's URLs a second (distinct
# URLs nginx served, over the wall time) and the catalogue's size per row (checkpointed), then
# the best rate of each.
#
#   bench/compare_crawls.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR
#
# Environment: PAGES (10000), ROUNDS (3), DOC_TREE (unset: synthetic site only), WORKERS (10),
# LIMIT (1; 0 leaves out the null-store runs), PEERS (1; 0 leaves out wget).
# Needs nginx, wget and sqlite3 (scripts/install-deps.sh --bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/local_sites.sh"
before=$(cd "$1" && pwd)/bench/crawl_driver
after=$(cd "$2" && pwd)/bench/crawl_driver
for d in "$before" "$after"; do
    [[ -x $d ]] || { echo "crawl_driver not found: $d" >&2; exit 1; }
done
limit=${LIMIT:-1}
peers=${PEERS:-1}
depth=25
bench_workdir compare-crawls
pages=${PAGES:-10000}
rounds=${ROUNDS:-3}
workers=${WORKERS:-10}
port=$(free_port)
generate_site "$work/site" "$pages" "http://127.0.0.1:$port"
servers=("$port" "$work/site/www")
sites=("synthetic http://127.0.0.1:$port/")
if [[ -n ${DOC_TREE:-} ]]; then
    doc_port=$(free_port)
    servers+=("$doc_port" "$DOC_TREE")
    sites+=("docs http://127.0.0.1:$doc_port/index.html")
fi
chmod -R a+rX "$work"
start_nginx "    log_format bench '\$request_uri';
    access_log $work/nginx/logs/access.log bench;" "${servers[@]}"
access_log=$work/nginx/logs/access.log

runs=(before after)
(( limit )) && runs+=(before-limit after-limit)
(( peers )) && runs+=(wget)
declare -A best
mkdir -p "$work/run"
for round in $(seq "$rounds"); do
    for site in "${sites[@]}"; do
        read -r name seed <<< "$site"
        for build in "${runs[@]}"; do
            : > "$access_log"
            rm -rf "$work/run" && mkdir -p "$work/run"
            start=$(date +%s.%N)
            case $build in
                before) driver=$before ;;
                after) driver=$after ;;
                before-limit) driver=${before}_nullstore ;;
                after-limit) driver=${after}_nullstore ;;
            esac
            if [[ $build == wget ]]; then
                (cd "$work/run" && wget --spider --recursive --level=$depth -e robots=off \
                    --no-verbose -o wget.log "$seed") || true
                out="wget"
            else
                out=$(cd "$work/run" && "$driver" "$seed" --workers "$workers" --depth $depth \
                    2>/dev/null)
            fi
            end=$(date +%s.%N)
            urls=$(sort -u "$access_log" | wc -l)
            rate=$(printf '%.0f' "$(echo "$urls / ($end - $start)" | bc -l)")
            extra=""
            if [[ $build == before || $build == after ]]; then
                sqlite3 "$work/run/sitelark.db" "PRAGMA wal_checkpoint(TRUNCATE);" > /dev/null
                bytes=$(stat -c %s "$work/run/sitelark.db")
                rows=$(sqlite3 "$work/run/sitelark.db" "select count(*) from links")
                extra=$(printf 'db_bytes=%d bytes_per_row=%.0f' "$bytes" \
                    "$(echo "$bytes / $rows" | bc -l)")
            fi
            printf 'round=%d site=%-9s run=%-12s urls=%d urls_per_second=%d %s %s\n' \
                "$round" "$name" "$build" "$urls" "$rate" "$out" "$extra"
            key="$name-$build"
            if [[ -z ${best[$key]:-} ]] || (( rate > best[$key] )); then best[$key]=$rate; fi
        done
    done
done
echo "== best URLs a second"
for site in "${sites[@]}"; do
    read -r name _ <<< "$site"
    line=$(printf '%-9s' "$name")
    for build in "${runs[@]}"; do
        line+=$(printf ' %s=%s' "$build" "${best[$name-$build]}")
    done
    line+=$(printf ' after/before=%.2f' "$(echo "${best[$name-after]} / ${best[$name-before]}" | bc -l)")
    if (( peers )); then
        line+=$(printf ' before/wget=%.2f after/wget=%.2f' \
            "$(echo "${best[$name-before]} / ${best[$name-wget]}" | bc -l)" \
            "$(echo "${best[$name-after]} / ${best[$name-wget]}" | bc -l)")
    fi
    echo "$line"
done
