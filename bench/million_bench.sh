#!/usr/bin/env bash
# Crawl speed and memory as a site grows to a million URLs: bench/delay_server.py makes up a site
# of URLS - 1 pages on request (no delay; each page links its ten children, its parent, the first
# page and its neighbour), crawled to its end by Sitelark's engine (crawl_driver, WORKERS
# workers), then a site of SMALL URLs the same way. Prints the URLs a second of the first and the
# last STRETCH URLs answered (from the server's log of when it answered each path), the peak
# memory of both crawls and the catalogue's size per URL (checkpointed).
#
#   bench/million_bench.sh [BUILD_DIR]     (a release build with crawl_driver built)
#
# Environment: URLS (1000000), SMALL (50000), STRETCH (100000; at most a tenth of a site's URLs
# is used for a smaller site), WORKERS (10). Needs sqlite3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/local_sites.sh"
bench_start million-bench "${1:-}"
urls=${URLS:-1000000}
small=${SMALL:-50000}
stretch=${STRETCH:-100000}
workers=${WORKERS:-10}
port=$(free_port)
origin=http://127.0.0.1:$port

# crawl SIZE: serves a made-up site of SIZE URLs, crawls it, prints the driver's line and the
# rates of the first and last stretch of URLs.
crawl() {
    local size=$1
    python3 "$here/delay_server.py" "$port" --generate $(( size - 1 )) --stats "$work/server.json" \
        --log "$work/server.log" --seconds 7200 &
    server_pid=$!
    for _ in $(seq 100); do
        curl -s -o /dev/null "$origin/robots.txt" && break
        sleep 0.1
    done
    rm -f "$work"/sitelark.db*
    local out
    out=$(cd "$work" && "$driver" "$origin/" --workers "$workers" --depth 100)
    stop_server
    sqlite3 "$work/sitelark.db" "PRAGMA wal_checkpoint(TRUNCATE);" > /dev/null
    local bytes rows
    bytes=$(stat -c %s "$work/sitelark.db")
    rows=$(sqlite3 "$work/sitelark.db" "select count(*) from links")
    echo "$size URLs: $out"
    printf '  catalogue: %d rows, %d bytes, %.0f bytes a URL\n' "$rows" "$bytes" \
        "$(echo "$bytes / $rows" | bc -l)"
    local k=$stretch
    (( k * 10 > size )) && k=$(( size / 10 ))
    python3 - "$work/server.log" "$k" <<'PY'
import sys
seen, times, answers = set(), [], 0
with open(sys.argv[1]) as log:
    for line in log:
        answers += 1
        t, path = line.split(" ", 1)
        if path not in seen:
            seen.add(path)
            times.append(float(t))
n, k = len(times), int(sys.argv[2])
if n > k:
    first = k / max(1e-9, times[k - 1] - times[0])
    last = k / max(1e-9, times[-1] - times[n - k])
    print(f"  {n} distinct URLs answered in {answers} answers; first {k}: {first:.0f} URLs/s,"
          f" last {k}: {last:.0f} URLs/s, last/first {last / first:.2f}")
    step = max(1, n // 10)
    curve = []
    for i in range(0, n - step + 1, step):
        j = min(n - 1, i + step - 1)
        curve.append(f"{(j + 1) // 1000}k:{(j - i + 1) / max(1e-9, times[j] - times[i]):.0f}")
    print("  URLs/s by tenth: " + " ".join(curve))
PY
}

echo "== a site of $urls URLs, then one of $small ($workers workers)"
crawl "$urls"
crawl "$small"
