#!/usr/bin/env bash
# End-to-end crawl benchmark: generates a deterministic synthetic site, serves it with nginx on
# 127.0.0.1, crawls it with Sitelark's engine (crawl_driver) at 1, 10 and 100 workers, with
# sitelark-check (its default options; when built), with the
# same engine over a store that costs next to nothing (crawl_driver_nullstore: the crawl's own
# limit), with `wget --spider --recursive` and with LinkChecker, and prints a table of each
# tool's URLs a second, its ratio to wget and its peak memory (the best of ROUNDS interleaved
# rounds; peak memory by /usr/bin/time). It checks that the catalogue holds exactly the URLs the
# generator knows to be reachable, crawls the Python documentation tree (Debian python3-doc) at
# 10 and 100 workers for the peak memory on real pages, and compares the peak memory of a crawl
# of PAGES and of BIG_PAGES pages. Each Sitelark line also gives how long the catalogue's write
# lock was held (share of the crawl; of that, how long its holder ran and how long it was ready
# but waited for a processor) and waited for (summed over threads).
#
#   bench/crawl_bench.sh [BUILD_DIR]     (a release build with crawl_driver and
#                                         crawl_driver_nullstore built)
#
# Environment: PAGES (10000), BIG_PAGES (50000, 0 to skip), PEERS (1; 0 skips wget and
# LinkChecker), ROUNDS (1; each tool runs that often, interleaved, and its best rate counts,
# since the machine may be shared), PROFILE (0; 1 records a perf profile of the 10-worker crawl),
# DOCS (the python3-doc tree, default /usr/share/doc/python3-doc/html; skipped when missing),
# RUN_DIR (where the catalogue is written, on disk; default BUILD_DIR/crawl-bench-run).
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
docs=${DOCS:-/usr/share/doc/python3-doc/html}
null_driver=$build/bench/crawl_driver_nullstore
[[ -x $null_driver ]] || { echo "crawl_driver_nullstore not found in $build/bench" >&2; exit 1; }
port=$(free_port)
docs_port=$(free_port)
big_port=$(free_port)
origin=http://127.0.0.1:$port
big_origin=http://127.0.0.1:$big_port

echo "== generating the sites"
generate_site "$work/site" "$pages" "$origin"
if (( big_pages > 0 )); then
    generate_site "$work/big" "$big_pages" "$big_origin" 0 0
fi
chmod -R a+rX "$work"

# LinkChecker throttles itself to about 3 requests a second per host unless the server answers
# with this header; with it, its maxrequestspersecond setting below applies.
start_nginx "    log_format bench '\$request_uri';
    access_log $work/nginx/logs/access.log bench;
    add_header LinkChecker 1;" \
    "$port" "$work/site/www" "$big_port" "$work/big/www" "$docs_port" "$docs"
access_log=$work/nginx/logs/access.log

declare -A rate memory
# timed COMMAND...: runs the command under /usr/bin/time, which notes its peak memory (maximum
# resident set, KiB) for `run`.
timed() {
    /usr/bin/time -f '%M' -o "$work/time.txt" "$@"
}

# run NAME COMMAND...: times the command, counts the distinct URLs it requested from nginx and
# takes its peak memory from `timed`, which the command must use.
run() {
    local name=$1; shift
    : > "$access_log"
    echo 0 > "$work/time.txt"
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    local requests urls secs kib
    requests=$(wc -l < "$access_log")
    urls=$(sort -u "$access_log" | wc -l)
    secs=$(echo "$end - $start" | bc -l)
    kib=$(tail -1 "$work/time.txt")
    local r
    r=$(echo "$urls / $secs" | bc -l)
    if [[ -z ${rate[$name]:-} ]] || (( $(echo "$r > ${rate[$name]}" | bc -l) )); then
        rate[$name]=$r
    fi
    if [[ -z ${memory[$name]:-} ]] || (( kib > ${memory[$name]} )); then
        memory[$name]=$kib
    fi
    printf '%-22s urls=%-6d requests=%-6d seconds=%-7.2f urls_per_second=%-6.0f peak_mib=%.0f\n' \
        "$name" "$urls" "$requests" "$secs" "$r" "$(echo "$kib / 1024" | bc -l)"
}

mkdir -p "$run_dir"
sitelark() {  # sitelark WORKERS ORIGIN [DRIVER]: a fresh catalogue in the working directory
    (cd "$run_dir" && rm -f sitelark.db sitelark.db-wal sitelark.db-shm &&
        timed "${3:-$driver}" "$2/" --workers "$1" --depth $depth)
}

# sitelark_check ORIGIN: sitelark-check with its default options (robots obeyed, external
# links checked); its exit status 1 only says that the site has broken links.
sitelark_check() {
    (cd "$run_dir" && rm -f check.db check.db-wal check.db-shm &&
        { timed "$build/check/sitelark-check" --quiet --db check.db --depth $depth "$1/" ||
            (( $? == 1 )); })
}

echo "== crawling $origin ($pages pages; catalogue in $run_dir)"
printf '[checking]\nmaxrequestspersecond=100000\n' > "$work/linkcheckerrc"
for round in $(seq "$rounds"); do
    (( rounds > 1 )) && echo "-- round $round"
    run "sitelark-1" sitelark 1 "$origin"
    run "sitelark-10" sitelark 10 "$origin"
    run "sitelark-100" sitelark 100 "$origin"
    if [[ -x $build/check/sitelark-check ]]; then run "sitelark-check" sitelark_check "$origin"; fi
    if (( round == 1 )); then
        # The catalogue of the last crawl must hold exactly the reachable internal URLs.
        check_catalogue "$run_dir/sitelark.db" "$work/site/reachable.txt"
    fi
    run "limit-10" sitelark 10 "$origin" "$null_driver"
    run "limit-100" sitelark 100 "$origin" "$null_driver"
    if (( peers )); then
        # Its folders (it makes one a page, even as a spider) go to the scratch folder.
        run "wget-spider" timed wget --spider --recursive --level=$depth -e robots=off --no-verbose \
            --directory-prefix="$work/wget" -o "$work/wget.log" "$origin/" || true
        run "linkchecker-10" timed linkchecker --config="$work/linkcheckerrc" \
            --recursion-level=$depth --threads=10 --no-status --output=none \
            --ignore-url='^http://127\.0\.0\.[0-9]+:[0-9]+/ext/' --ignore-url='^mailto:' --ignore-url='^javascript:' \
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
    # The peak above includes the catalogue file's pages mapped by the counts at the end of the
    # crawl; this one is what the process held itself.
    s=$(sed -n 's/.*peak_anon_mib=\([0-9.]*\).*/\1/p' <<< "$small")
    b=$(sed -n 's/.*peak_anon_mib=\([0-9.]*\).*/\1/p' <<< "$big")
    printf 'peak anonymous memory difference: %.1f MiB\n' "$(echo "$b - $s" | bc -l)"
fi

if [[ -d $docs ]]; then
    echo "== the Python documentation tree ($docs)"
    for round in $(seq "$rounds"); do
        run "docs-sitelark-10" sitelark 10 "http://127.0.0.1:$docs_port"
        run "docs-sitelark-100" sitelark 100 "http://127.0.0.1:$docs_port"
    done
fi

echo "== summary (best of $rounds interleaved rounds; peak memory: the largest of the rounds)"
printf '%-22s %10s %10s %10s\n' tool urls/s x_wget peak_MiB
for name in sitelark-1 sitelark-10 sitelark-100 sitelark-check limit-10 limit-100 wget-spider \
    linkchecker-10 docs-sitelark-10 docs-sitelark-100; do
    [[ -n ${rate[$name]:-} ]] || continue
    ratio=-
    if [[ -n ${rate[wget-spider]:-} && $name != docs-* ]]; then
        ratio=$(printf '%.2f' "$(echo "${rate[$name]} / ${rate[wget-spider]}" | bc -l)")
    fi
    printf '%-22s %10.0f %10s %10.0f\n' "$name" "${rate[$name]}" "$ratio" \
        "$(echo "${memory[$name]} / 1024" | bc -l)"
done
for workers in 10 100; do
    printf 'sitelark-%s / limit-%s: %.2f\n' "$workers" "$workers" \
        "$(echo "${rate[sitelark-$workers]} / ${rate[limit-$workers]}" | bc -l)"
done
if [[ -n ${rate[sitelark-check]:-} ]]; then
    printf 'sitelark-check / sitelark-10: %.2f (goal: at least 0.90)\n' \
        "$(echo "${rate[sitelark-check]} / ${rate[sitelark-10]}" | bc -l)"
fi
