#!/usr/bin/env bash
# End-to-end crawl benchmark: generates a deterministic synthetic site, serves it with nginx on
# 127.0.0.1, crawls it with Sitelark's engine (crawl_driver) at 10 and 100 workers, with
# sitelark-check (when built), with `wget --spider --recursive` and with LinkChecker, prints
# each tool's URLs a second, checks that the catalogue holds exactly the URLs the generator
# knows to be reachable, and compares the peak memory of a crawl of PAGES and of BIG_PAGES pages.
#
#   bench/crawl_bench.sh [BUILD_DIR]     (a release build with crawl_driver built)
#
# Environment: PAGES (10000), BIG_PAGES (50000, 0 to skip), PEERS (1; 0 skips wget and
# LinkChecker), ROUNDS (1; each tool runs that often, interleaved, and its best rate counts,
# since the machine may be shared), PROFILE (0; 1 records a perf profile of the 10-worker crawl), RUN_DIR (where
# the catalogue is written, on disk; default BUILD_DIR/crawl-bench-run).
# Needs nginx, wget, linkchecker and sqlite3 (scripts/install-deps.sh --bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/local_sites.sh"
bench_start crawl-bench "${1:-}"
pages=${PAGES:-10000}
big_pages=${BIG_PAGES:-50000}
peers=${PEERS:-1}
rounds=${ROUNDS:-1}
profile=${PROFILE:-0}
run_dir=${RUN_DIR:-$build/crawl-bench-run}
port=$(free_port)
big_port=$(free_port)
origin=http://127.0.0.1:$port
big_origin=http://127.0.0.1:$big_port

echo "== generating the sites"
generate_site "$work/site" "$pages" "$origin"
if (( big_pages > 0 )); then
    generate_site "$work/big" "$big_pages" "$big_origin"
fi
chmod -R a+rX "$work"

# LinkChecker throttles itself to about 3 requests a second per host unless the server answers
# with this header; with it, its maxrequestspersecond setting below applies.
start_nginx "    log_format bench '\$request_uri';
    access_log $work/nginx/logs/access.log bench;
    add_header LinkChecker 1;" \
    "$port" "$work/site/www" "$big_port" "$work/big/www"
access_log=$work/nginx/logs/access.log

declare -A rate
# run NAME COMMAND...: times the command, counts the distinct URLs it requested from nginx.
run() {
    local name=$1; shift
    : > "$access_log"
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    local requests urls secs
    requests=$(wc -l < "$access_log")
    urls=$(sort -u "$access_log" | wc -l)
    secs=$(echo "$end - $start" | bc -l)
    local r
    r=$(echo "$urls / $secs" | bc -l)
    if [[ -z ${rate[$name]:-} ]] || (( $(echo "$r > ${rate[$name]}" | bc -l) )); then
        rate[$name]=$r
    fi
    printf '%-22s urls=%-6d requests=%-6d seconds=%-7.2f urls_per_second=%.0f\n' \
        "$name" "$urls" "$requests" "$secs" "$r"
}

mkdir -p "$run_dir"
sitelark() {  # sitelark WORKERS ORIGIN: a fresh catalogue in the working directory
    (cd "$run_dir" && rm -f sitelark.db sitelark.db-wal sitelark.db-shm &&
        "$driver" "$2/" --workers "$1" --depth $depth)
}

# sitelark_check ORIGIN: sitelark-check with its default options (robots obeyed, external
# links checked);
# its exit status 1 only says that the site has broken links.
sitelark_check() {
    (cd "$run_dir" && rm -f check.db check.db-wal check.db-shm &&
        "$build/check/sitelark-check" --quiet --db check.db --depth $depth "$1/" || (( $? == 1 )))
}

echo "== crawling $origin ($pages pages; catalogue in $run_dir)"
printf '[checking]\nmaxrequestspersecond=100000\n' > "$work/linkcheckerrc"
for round in $(seq "$rounds"); do
    (( rounds > 1 )) && echo "-- round $round"
    run "sitelark-10" sitelark 10 "$origin"
    run "sitelark-100" sitelark 100 "$origin"
    if [[ -x $build/check/sitelark-check ]]; then run "sitelark-check" sitelark_check "$origin"; fi
    if (( round == 1 )); then
        # The catalogue of the last crawl must hold exactly the reachable internal URLs.
        check_catalogue "$run_dir/sitelark.db" "$work/site/reachable.txt"
    fi
    if (( peers )); then
        run "wget-spider" wget --spider --recursive --level=$depth -e robots=off --no-verbose \
            -o "$work/wget.log" "$origin/" || true
        run "linkchecker-10" linkchecker --config="$work/linkcheckerrc" \
            --recursion-level=$depth --threads=10 --no-status --output=none \
            --ignore-url='^https?://ext' --ignore-url='^mailto:' --ignore-url='^javascript:' \
            "$origin/" 2>/dev/null || true
    fi
done

if (( profile )); then
    echo "== profile of the 10-worker crawl (perf, by library)"
    (cd "$run_dir" && rm -f sitelark.db* &&
        perf record -q -g -o "$work/perf.data" "$driver" "$origin/" --workers 10 --depth $depth)
    perf report -i "$work/perf.data" --no-children -g none --sort dso --stdio 2>/dev/null \
        | grep -v '^#' | grep -v '^$' | head -12
fi

if (( big_pages > 0 )); then
    echo "== memory: $pages pages against $big_pages pages (10 workers)"
    small=$(cd "$run_dir" && rm -f sitelark.db* && "$driver" "$origin/" --workers 10 --depth $depth)
    big=$(cd "$run_dir" && rm -f sitelark.db* && "$driver" "$big_origin/" --workers 10 --depth $depth)
    echo "$small"
    echo "$big"
    s=$(sed -n 's/.*peak_rss_mib=\([0-9.]*\).*/\1/p' <<< "$small")
    b=$(sed -n 's/.*peak_rss_mib=\([0-9.]*\).*/\1/p' <<< "$big")
    printf 'peak memory difference: %.1f MiB (goal: under 20 MB)\n' "$(echo "$b - $s" | bc -l)"
fi

echo "== summary (URLs a second)"
for name in "${!rate[@]}"; do printf '%-22s %8.0f\n' "$name" "${rate[$name]}"; done | sort
if [[ -n ${rate[sitelark-check]:-} ]]; then
    printf 'sitelark-check / sitelark-10 %6.2fx (goal: at least 0.90)\n' \
        "$(echo "${rate[sitelark-check]} / ${rate[sitelark-10]}" | bc -l)"
fi
if (( peers )); then
    for peer in wget-spider linkchecker-10; do
        printf 'sitelark-10 / %-15s %6.1fx   sitelark-100 / %-15s %6.1fx\n' \
            "$peer" "$(echo "${rate[sitelark-10]} / ${rate[$peer]}" | bc -l)" \
            "$peer" "$(echo "${rate[sitelark-100]} / ${rate[$peer]}" | bc -l)"
    done
fi
