#!/usr/bin/env bash
# Crawl speed over a slow network: the synthetic site of PAGES pages served by nginx with its
# echo module, which answers every request DELAY seconds after it arrived (echo_sleep, a timer
# in nginx's event loop, then the file), crawled by Sitelark's engine (crawl_driver) at each of
# IN_FLIGHT requests in flight, by LinkChecker and by linkinator (each at its default
# concurrency), in ROUNDS interleaved rounds. Prints each run's URLs a second beside the bound
# (requests in flight / delay) and beside the same crawl with no delay (the processors' limit),
# its peak memory, and what the server measured of itself (how late its answers left beyond the
# delay, from nginx's own request times, and its processor share), so that a run the server
# held back shows as such. "steady" is the rate of the middle 80% of the answers, once the
# crawl's frontier is wide enough to keep every request busy.
#
# Before the crawls, the server is checked on its own: curl sends SERVER_CHECK requests (20000)
# at the largest number in flight and the rate and lateness it saw are printed, so the server is
# shown to answer far faster than any crawl asks.
#
#   bench/slow_net_bench.sh [BUILD_DIR]     (a release build with crawl_driver built)
#
# Environment: PAGES (5000), DELAY (0.05), IN_FLIGHT ("10 100 1000"), ROUNDS (1),
# LINKINATOR (the linkinator command; skipped when unset and not on the PATH), PEERS (1; 0
# skips LinkChecker and linkinator), LIMIT (1: also each crawl with no delay), SERVER_CHECK
# (20000; 0 skips it). Needs nginx, its echo module, linkchecker and sqlite3
# (scripts/install-deps.sh --bench); linkinator comes from npm (`npm install linkinator` in a
# scratch folder).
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

echo_module=/usr/lib/nginx/modules/ngx_http_echo_module.so
[[ -f $echo_module ]] || { echo "nginx's echo module is missing (libnginx-mod-http-echo)" >&2; exit 1; }

# start_server DELAY: nginx on $port serving the site, each answer DELAY seconds after its
# request (none for 0), every answer logged as "epoch-seconds path request-seconds" in
# server.log. Two worker processes (one a processor), each holding any number of connections.
start_server() {
    # A delayed answer is a timer, then the page (or a 404) served as the undelayed one is.
    local answer='try_files $uri $uri/index.html =404;'
    [[ $1 != 0 ]] && answer="echo_sleep $1; echo_exec @page;"
    rm -rf "$work/nginx"
    : > "$work/server.log"
    start_nginx_with "load_module $echo_module;" "    add_header LinkChecker 1;
    log_format timed '\$msec \$request_uri \$request_time';
    access_log $work/server.log timed buffer=1m flush=1s;" "    server {
        listen 127.0.0.1:$port backlog=4096;
        root $work/site/www;
        location / { $answer }
        location @page { try_files \$uri \$uri/index.html =404; }
    }
"
    for _ in $(seq 100); do
        curl -s -o /dev/null "$origin/robots.txt" && break
        sleep 0.1
    done
    server_started=$(date +%s.%N)
    server_cpu_start=$(server_cpu)
}

# server_cpu: the processor seconds nginx's processes (master and workers) used so far.
server_cpu() {
    local pids
    pids="$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"
    local ticks=0
    for p in $pids; do
        [[ -r /proc/$p/stat ]] || continue
        ticks=$(( ticks + $(awk '{print $14 + $15}' "/proc/$p/stat") ))
    done
    echo "$ticks / $(getconf CLK_TCK)" | bc -l
}

# stop_nginx: stops the server, after its log is written out; notes its processor share.
stop_nginx() {
    local cpu_end now
    cpu_end=$(server_cpu)
    now=$(date +%s.%N)
    server_cpu_share=$(printf '%.3f' "$(echo "($cpu_end - $server_cpu_start) / ($now - $server_started)" | bc -l)")
    kill -QUIT "$nginx_pid"
    for _ in $(seq 100); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
    nginx_pid=""
}

# lateness LOG DELAY: how late the answers of LOG left beyond DELAY, as nginx timed them (from
# reading the request to sending the answer's last byte, to the millisecond).
lateness() {
    python3 - "$1" "$2" <<'PY'
import sys
late = sorted(max(0.0, float(l.split()[2]) - float(sys.argv[2])) * 1000 for l in open(sys.argv[1]) if len(l.split()) == 3)
n = max(1, len(late))
print("%d answers, %.1f%% under 5 ms late, mean %.1f ms, 99th %.0f ms, worst %.0f ms" % (
    len(late), 100.0 * sum(1 for x in late if x < 5) / n, sum(late) / n,
    late[min(len(late) - 1, len(late) * 99 // 100)] if late else 0, late[-1] if late else 0))
PY
}

# timed COMMAND...: runs the command under /usr/bin/time, which notes its peak memory and its
# processor time over the wall-clock time (200% is both of two processors) for `run`.
timed() {
    /usr/bin/time -f '%M %P' -o "$work/time.txt" "$@"
}

# run NAME IN_FLIGHT DELAY COMMAND...: runs the command, which must use `timed`, with a fresh
# server answering after DELAY for each run, so that its own figures are the run's; URLs a second
# counts the distinct paths it answered.
run() {
    local name=$1 flight=$2 run_delay=$3; shift 3
    start_server "$run_delay"
    echo "0 0%" > "$work/time.txt"
    local start end
    start=$(date +%s.%N)
    "$@" > "$work/out.txt" 2>&1 || true
    end=$(date +%s.%N)
    stop_nginx
    local urls secs r kib processors bound share late steady
    urls=$(cut -d' ' -f2 "$work/server.log" | sort -u | wc -l)
    secs=$(echo "$end - $start" | bc -l)
    r=$(echo "$urls / $secs" | bc -l)
    read -r kib processors < <(tail -1 "$work/time.txt")
    # The rate while the crawl is in full flow, from the server's log: the middle 80% of the
    # answers, without the crawl's start (one seed, then a level at a time until the frontier
    # holds more links than requests in flight) and its last stragglers.
    steady=$(python3 -c 'import sys; t=sorted(float(l.split()[0]) for l in open(sys.argv[1])); n=len(t); a,b=n//10,n*9//10; print("%.0f" % ((b-a)/max(1e-9,t[b]-t[a])) if n>=10 else "-")' "$work/server.log")
    bound=- share=-
    if [[ $flight != - && $run_delay != 0 ]]; then
        bound=$(printf '%.0f' "$(echo "$flight / $run_delay" | bc -l)")
        [[ $steady != - ]] && share=$(printf '%.2f' "$(echo "$steady / $bound" | bc -l)")
    fi
    late=$(lateness "$work/server.log" "$run_delay")
    printf '%-20s urls=%-6d seconds=%-7.2f urls_per_second=%-6.0f steady=%-6s bound=%-6s of_bound=%-5s peak_mib=%-4.0f processors=%-5s | server: %s, cpu %s\n' \
        "$name" "$urls" "$secs" "$r" "$steady" "$bound" "$share" "$(echo "$kib / 1024" | bc -l)" "$processors" "$late" "$server_cpu_share"
}

# check_server REQUESTS IN_FLIGHT: the server alone under curl, IN_FLIGHT requests at once
# (curl takes 250 at most each, so several run side by side), REQUESTS in all over the site's
# pages: the rate it answered at, the lateness curl saw and the lateness nginx measured.
check_server() {
    local requests=$1 flight=$2 clients per each
    clients=$(( (flight + 249) / 250 ))
    per=$(( flight / clients ))
    each=$(( requests / clients ))
    find "$work/site/www" -name '*.html' -printf '/%P\n' | sed 's|index.html$||' > "$work/paths.txt"
    for c in $(seq "$clients"); do
        python3 -c 'import sys
paths = [l.strip() for l in open(sys.argv[1])]
for i in range(int(sys.argv[3])):
    print("url = \"%s%s\"\noutput = \"/dev/null\"" % (sys.argv[2], paths[i % len(paths)]))' \
            "$work/paths.txt" "$origin" "$each" > "$work/curl-$c.cfg"
    done
    start_server "$delay"
    local start end
    start=$(date +%s.%N)
    for c in $(seq "$clients"); do
        curl -s --parallel --parallel-immediate --parallel-max "$per" -K "$work/curl-$c.cfg" \
            -w '%{time_total}\n' > "$work/curl-$c.times" 2>/dev/null &
    done
    wait $(jobs -p)
    end=$(date +%s.%N)
    stop_nginx
    local answered
    answered=$(cat "$work"/curl-*.times | wc -l)
    printf 'server alone: %d requests, %d at once from %d curl processes: %.0f answers a second (bound %.0f)\n' \
        "$answered" "$(( per * clients ))" "$clients" "$(echo "$answered / ($end - $start)" | bc -l)" \
        "$(echo "$per * $clients / $delay" | bc -l)"
    cat "$work"/curl-*.times | awk '{print 0, "-", $1}' > "$work/curl.times"
    echo "  lateness at the client: $(lateness "$work/curl.times" "$delay")"
    echo "  lateness at the server: $(lateness "$work/server.log" "$delay"), cpu $server_cpu_share"
}

mkdir -p "$work/run"
sitelark() {  # sitelark IN_FLIGHT
    (cd "$work/run" && rm -f sitelark.db sitelark.db-wal sitelark.db-shm &&
        timed "$driver" "$origin/" --workers "$1" --depth "$depth")
}
printf '[checking]\nmaxrequestspersecond=100000\n' > "$work/linkcheckerrc"

server_check=${SERVER_CHECK:-20000}
limit=${LIMIT:-1}
most=0
for flight in $in_flight; do (( flight > most )) && most=$flight; done
(( server_check > 0 )) && check_server "$server_check" "$most"

echo "== $pages pages, every answer after $delay s"
for round in $(seq "$rounds"); do
    (( rounds > 1 )) && echo "-- round $round"
    for flight in $in_flight; do
        run "sitelark-$flight" "$flight" "$delay" sitelark "$flight"
        if (( round == 1 )); then
            check_catalogue "$work/run/sitelark.db" "$work/site/reachable.txt"
        fi
        (( limit )) && run "sitelark-$flight-nodelay" "$flight" 0 sitelark "$flight"
    done
    if (( peers )); then
        # LinkChecker's default is 10 threads; the server sends the header that lets its rate
        # setting, raised in its configuration, apply.
        run "linkchecker" 10 "$delay" timed linkchecker --config="$work/linkcheckerrc" \
            --recursion-level="$depth" --no-status --output=none \
            --ignore-url='^http://127\.0\.0\.[0-9]+:[0-9]+/ext/' --ignore-url='^mailto:' \
            --ignore-url='^javascript:' "$origin/"
        if [[ -n $linkinator ]]; then
            # linkinator's default concurrency is 100 requests at once. Like the others, it
            # leaves the external links alone (the site's go to other loopback addresses).
            run "linkinator" 100 "$delay" timed "$linkinator" "$origin/" --recurse \
                --skip "^(?!http://127\\.0\\.0\\.1:$port/)"
        fi
    fi
done
