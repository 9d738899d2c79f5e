#!/usr/bin/env bash
# Crawl speed over a slow network: the synthetic site of PAGES pages served by
# bench/delay_server.py, which answers every request DELAY seconds after it arrived, crawled by
# Sitelark's engine (crawl_driver) at each of IN_FLIGHT requests in flight, by LinkChecker and
# by linkinator (each at its default concurrency), in ROUNDS interleaved rounds. Prints each
# run's URLs a second beside the bound (requests in flight / delay), its peak memory, and what
# the server measured of itself (how late its answers left beyond the delay, its processor
# share), so that a run the server held back shows as such. "steady" is the rate of the middle
# 80% of the answers, once the crawl's frontier is wide enough to keep every request busy.
#
#   bench/slow_net_bench.sh [BUILD_DIR]     (a release build with crawl_driver built)
#
# Environment: PAGES (5000), DELAY (0.05), IN_FLIGHT ("10 100 1000"), ROUNDS (1),
# LINKINATOR (the linkinator command; skipped when unset and not on the PATH), PEERS (1; 0
# skips LinkChecker and linkinator). Needs linkchecker and sqlite3 (scripts/install-deps.sh
# --bench); linkinator comes from npm (`npm install linkinator` in a scratch folder).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/local_sites.sh"
bench_start slow-net-bench "${1:-}"
pages=${PAGES:-5000}
delay=${DELAY:-0.05}
in_flight=${IN_FLIGHT:-10 100 1000}
rounds=${ROUNDS:-1}
peers=${PEERS:-1}
linkinator=${LINKINATOR:-$(command -v linkinator || true)}
port=$(free_port)
origin=http://127.0.0.1:$port
generate_site "$work/site" "$pages" "$origin"

start_server() {
    python3 "$here/delay_server.py" "$port" --root "$work/site/www" --delay "$delay" \
        --stats "$work/server.json" --log "$work/server.log" --seconds 1800 &
    server_pid=$!
    for _ in $(seq 100); do
        curl -s -o /dev/null "$origin/robots.txt" && break
        sleep 0.1
    done
}

# timed COMMAND...: runs the command under /usr/bin/time, which notes its peak memory and its
# processor time over the wall-clock time (200% is both of two processors) for `run`.
timed() {
    /usr/bin/time -f '%M %P' -o "$work/time.txt" "$@"
}

# run NAME IN_FLIGHT COMMAND...: runs the command, which must use `timed`, with a fresh server for
# each run, so that its own figures are the run's; URLs a second counts the distinct paths it
# answered.
run() {
    local name=$1 flight=$2; shift 2
    start_server
    echo "0 0%" > "$work/time.txt"
    local start end
    start=$(date +%s.%N)
    "$@" > "$work/out.txt" 2>&1 || true
    end=$(date +%s.%N)
    stop_server
    local urls secs r kib processors bound late cpu steady
    urls=$(cut -d' ' -f2 "$work/server.log" | sort -u | wc -l)
    secs=$(echo "$end - $start" | bc -l)
    r=$(echo "$urls / $secs" | bc -l)
    read -r kib processors < <(tail -1 "$work/time.txt")
    bound=-
    [[ $flight != - ]] && bound=$(printf '%.0f' "$(echo "$flight / $delay" | bc -l)")
    late=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); h=d["late_ms_histogram"]; n=max(1,d["answers"]); print("%d answers, %.1f%% under 5 ms late, mean %.1f ms, worst %.0f ms, most connections %d" % (d["answers"], 100.0*(h["<1"]+h["<2"]+h["<5"])/n, d["mean_late_ms"], d["worst_late_ms"], d["most_connections"]))' "$work/server.json")
    cpu=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["cpu_share"])' "$work/server.json")
    # The rate while the crawl is in full flow, from the server's log: the middle 80% of the
    # answers, without the crawl's start (one seed, then a level at a time until the frontier
    # holds more links than requests in flight) and its last stragglers.
    steady=$(python3 -c 'import sys; t=sorted(float(l.split()[0]) for l in open(sys.argv[1])); n=len(t); a,b=n//10,n*9//10; print("%.0f" % ((b-a)/max(1e-9,t[b]-t[a])) if n>=10 else "-")' "$work/server.log")
    printf '%-18s urls=%-6d seconds=%-7.2f urls_per_second=%-6.0f steady=%-6s bound=%-6s peak_mib=%-4.0f processors=%-5s | server: %s, cpu %s\n' \
        "$name" "$urls" "$secs" "$r" "$steady" "$bound" "$(echo "$kib / 1024" | bc -l)" "$processors" "$late" "$cpu"
}

mkdir -p "$work/run"
sitelark() {  # sitelark IN_FLIGHT
    (cd "$work/run" && rm -f sitelark.db sitelark.db-wal sitelark.db-shm &&
        timed "$driver" "$origin/" --workers "$1" --depth "$depth")
}
printf '[checking]\nmaxrequestspersecond=100000\n' > "$work/linkcheckerrc"

echo "== $pages pages, every answer after $delay s"
for round in $(seq "$rounds"); do
    (( rounds > 1 )) && echo "-- round $round"
    for flight in $in_flight; do
        run "sitelark-$flight" "$flight" sitelark "$flight"
        if (( round == 1 )); then
            check_catalogue "$work/run/sitelark.db" "$work/site/reachable.txt"
        fi
    done
    if (( peers )); then
        # LinkChecker's default is 10 threads; the server sends the header that lets its rate
        # setting, raised in its configuration, apply.
        run "linkchecker" 10 timed linkchecker --config="$work/linkcheckerrc" \
            --recursion-level="$depth" --no-status --output=none \
            --ignore-url='^http://127\.0\.0\.[0-9]+:[0-9]+/ext/' --ignore-url='^mailto:' \
            --ignore-url='^javascript:' "$origin/"
        if [[ -n $linkinator ]]; then
            # linkinator's default concurrency is 100 requests at once. Like the others, it
            # leaves the external links alone (the site's go to other loopback addresses).
            run "linkinator" 100 timed "$linkinator" "$origin/" --recurse \
                --skip "^(?!http://127\\.0\\.0\\.1:$port/)"
        fi
    fi
done
