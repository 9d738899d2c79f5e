#!/usr/bin/env bash
# Before/after crawl comparison: two release builds crawl the same sites in turn (interleaved,
# ROUNDS times, 10 workers), on the synthetic site of PAGES pages and, when DOC_TREE names a
# folder of HTML documentation, on that tree as well. Prints each run's URLs a second and the
# catalogue's size per row (checkpointed), then the best rate of each build.
#
#   bench/compare_crawls.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR
#
# Environment: PAGES (10000), ROUNDS (3), DOC_TREE (unset: synthetic site only), WORKERS (10).
# Needs nginx and sqlite3 (scripts/install-deps.sh --bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/local_sites.sh"
before=$(cd "$1" && pwd)/bench/crawl_driver
after=$(cd "$2" && pwd)/bench/crawl_driver
for d in "$before" "$after"; do
    [[ -x $d ]] || { echo "crawl_driver not found: $d" >&2; exit 1; }
done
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
start_nginx "    access_log off;" "${servers[@]}"

declare -A best
mkdir -p "$work/run"
for round in $(seq "$rounds"); do
    for site in "${sites[@]}"; do
        read -r name seed <<< "$site"
        for build in before after; do
            driver=$before
            [[ $build == after ]] && driver=$after
            out=$(cd "$work/run" && rm -f sitelark.db* && "$driver" "$seed" --workers "$workers" \
                --depth $depth 2>/dev/null)
            sqlite3 "$work/run/sitelark.db" "PRAGMA wal_checkpoint(TRUNCATE);" > /dev/null
            bytes=$(stat -c %s "$work/run/sitelark.db")
            rows=$(sqlite3 "$work/run/sitelark.db" "select count(*) from links")
            rate=$(sed -n 's/.*pages_per_second=\([0-9]*\).*/\1/p' <<< "$out")
            printf 'round=%d site=%-9s build=%-6s %s db_bytes=%d bytes_per_row=%.0f\n' \
                "$round" "$name" "$build" "$out" "$bytes" "$(echo "$bytes / $rows" | bc -l)"
            key="$name-$build"
            if [[ -z ${best[$key]:-} ]] || (( rate > best[$key] )); then best[$key]=$rate; fi
        done
    done
done
echo "== best pages a second"
for site in "${sites[@]}"; do
    read -r name _ <<< "$site"
    printf '%-9s before=%-6s after=%-6s after/before=%.3f\n' "$name" "${best[$name-before]}" \
        "${best[$name-after]}" "$(echo "${best[$name-after]} / ${best[$name-before]}" | bc -l)"
done
