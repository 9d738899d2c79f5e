#!/usr/bin/env bash
# Memory and time bounds benchmark: what hostile sites cost sitelark-check.
#
#  (a) Link-dense pages: nginx serves (gzip-compressed) a page of LINKS links (1,000,000 by
#      default, about 17 MB of HTML), and a seed that links two such pages. Each is crawled under
#      /usr/bin/time -v, once with its links catalogued but not fetched (`--include dense`) and
#      once fetching them with `--time-limit 60`; the lines give the peak resident memory, the
#      wall time, the exit status and the rows catalogued. A page of 100,000 links, as many as
#      one page may hand the crawl, is crawled the same way (with `--time-limit 10`).
#  (b) A crawler trap (bench/trap_server.py): every page links TRAP_LINKS pages one level deeper,
#      generated on the fly. Crawled with `--time-limit TRAP_SECONDS` (30); the line gives the
#      peak resident memory, the wall time, the rows catalogued, the catalogue's size on disk and
#      the resident memory every 10 seconds of the crawl (its peak comes at the end, when the
#      summary reads the catalogue).
#
#   bench/bounds_bench.sh [BUILD_DIR]     (a release build with sitelark-check built)
#
# Environment: LINKS (1000000), TRAP_LINKS (20), TRAP_SECONDS (30), DENSE (1; 0 skips (a)),
# TRAP (1; 0 skips (b)), WORKERS (10), RUN_DIR (where the catalogues are written, on disk;
# default BUILD_DIR/bounds-bench-run). Needs nginx (gzip_static), python3 and sqlite3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/local_sites.sh"
build=$(cd "${1:-$here/../build/release}" && pwd)
check=$build/check/sitelark-check
[[ -x $check ]] || { echo "sitelark-check not found in $build/check (build it first)" >&2; exit 1; }
bench_workdir bounds-bench
links=${LINKS:-1000000}
trap_links=${TRAP_LINKS:-20}
trap_seconds=${TRAP_SECONDS:-30}
workers=${WORKERS:-10}
run_dir=${RUN_DIR:-$build/bounds-bench-run}
mkdir -p "$run_dir"
trap_pid=""
cleanup() {
    if [[ -n $trap_pid ]] && kill -0 "$trap_pid" 2>/dev/null; then kill "$trap_pid"; fi
    bench_cleanup
}
trap cleanup EXIT

# crawl NAME SEED [OPTIONS...]: sitelark-check into a fresh catalogue under /usr/bin/time -v
# (at most 15 minutes); prints its peak memory, wall time, exit status, rows and catalogue size,
# and the resident memory sampled every 10 seconds while it ran (which leaves out the end, when
# the summary reads the whole catalogue).
crawl() {
    local name=$1 seed=$2
    shift 2
    rm -f "$run_dir"/check.db*
    local status=0 samples="" tick=0 child="" rss
    (cd "$run_dir" && exec timeout 900 /usr/bin/time -v -o "$work/time.txt" \
        "$check" --quiet --db check.db --robots ignore --external ignore --workers "$workers" \
        "$@" "$seed" > "$work/check.out" 2>&1) &
    local job=$!
    while kill -0 "$job" 2>/dev/null; do
        sleep 1
        tick=$((tick + 1))
        [[ -n $child ]] || child=$(pgrep -n -x sitelark-check -P "$(pgrep -n -x time -P "$job" || echo 1)" || true)
        if (( tick % 10 == 0 )) && [[ -n $child ]]; then
            rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$child/status" 2>/dev/null || true)
            [[ -n $rss ]] && samples+="${samples:+,}$((rss / 1024))"
        fi
    done
    wait "$job" || status=$?
    local kib wall rows bytes
    kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
    bytes=$(cat "$run_dir"/check.db* 2>/dev/null | wc -c)
    rows=$(sqlite3 "$run_dir/check.db" "select count(*) from links" 2>/dev/null || echo -)
    printf '%-22s peak_rss_mib=%-5.0f wall=%-8s exit=%-3s rows=%-8s catalogue_mib=%-4.0f rss_mib_every_10s=%s\n' \
        "$name" "$(echo "${kib:-0} / 1024" | bc -l)" "${wall:--}" "$status" "$rows" \
        "$(echo "$bytes / 1048576" | bc -l)" "${samples:--}"
    grep -m3 -i 'refused\|error' "$work/check.out" | cut -c1-160 || true
}

if (( ${DENSE:-1} )); then
    echo "== link-dense pages: $links links a page, gzip-compressed ($workers workers)"
    mkdir -p "$work/dense"
    python3 - "$work/dense" "$links" <<'PY'
import gzip, os, sys
folder, links = sys.argv[1], int(sys.argv[2])
def page(name, prefix):
    parts = ["<!doctype html><title>%s</title>\n" % name]
    parts += ["<img src=%s%d>" % (prefix, i) for i in range(links)]
    html = "".join(parts).encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(html)
    with gzip.open(os.path.join(folder, name + ".gz"), "wb", compresslevel=6) as f:
        f.write(html)
    return len(html)
size = page("dense1.html", "d")
page("dense2.html", "e")
page_links = links
links = min(links, 100000)
page("bound.html", "b")  # as many links as one page may hand the crawl
links = page_links
with open(os.path.join(folder, "two.html"), "w") as f:
    f.write('<!doctype html><a href="dense1.html">1</a><a href="dense2.html">2</a>\n')
print("page of %d links: %.1f MB of HTML, %.1f MB compressed"
      % (links, size / 1e6, os.path.getsize(os.path.join(folder, "dense1.html.gz")) / 1e6))
PY
    chmod -R a+rX "$work"
    port=$(free_port)
    start_nginx "    access_log off;
    gzip_static on;" "$port" "$work/dense"
    origin=http://127.0.0.1:$port
    # Without a time limit the links are catalogued but not fetched (--include): the cost of
    # the pages alone; with one, they are fetched too until the limit ends the crawl.
    crawl "one-page" "$origin/dense1.html" --include dense
    crawl "one-page-limit-60" "$origin/dense1.html" --time-limit 60
    crawl "two-pages" "$origin/two.html" --include dense
    crawl "two-pages-limit-60" "$origin/two.html" --time-limit 60
    crawl "bound-page" "$origin/bound.html" --include bound
    crawl "bound-page-limit-10" "$origin/bound.html" --time-limit 10
fi

if (( ${TRAP:-1} )); then
    echo "== crawler trap: $trap_links links a page, one level deeper each ($workers workers)"
    port=$(free_port)
    python3 "$here/trap_server.py" "$port" --links "$trap_links" --seconds $((trap_seconds + 600)) &
    trap_pid=$!
    for _ in $(seq 50); do
        python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" \
            2>/dev/null && break
        sleep 0.1
    done
    crawl "trap-${trap_seconds}s" "http://127.0.0.1:$port/" --time-limit "$trap_seconds"
fi
