# Shared by the crawl and load benchmarks (sourced, not run): a scratch folder removed at exit,
# free loopback ports, nginx serving generated sites from the scratch folder, and the check of a
# crawl's catalogue against the URLs a generated site can reach.

nginx_pid=""
server_pid=""  # a benchmark's own server (delay_server.py), stopped at exit like nginx

# bench_start NAME [BUILD_DIR]: the start-up every benchmark shares. Sets `build` (a release
# build, default ../build/release), `driver` (its crawl_driver, which must exist) and `depth`,
# and makes the scratch folder `work`.
bench_start() {
    build=$(cd "${2:-$here/../build/release}" && pwd)
    driver=$build/bench/crawl_driver
    [[ -x $driver ]] || { echo "crawl_driver not found in $build/bench (build it first)" >&2; exit 1; }
    depth=25
    bench_workdir "$1"
}

# generate_site FOLDER PAGES ORIGIN [MIN_KB MAX_KB]: the deterministic synthetic site of PAGES
# pages of MIN_KB to MAX_KB each (20 to 60 by default, like documentation pages; 0 0 for bare
# pages of about 2 KB, for sites whose number of pages matters more than their size).
generate_site() {
    python3 "$here/gen_site.py" "$1" --pages "$2" --origin "$3" --depth "$depth" \
        --page-kb "${4:-20}" "${5:-60}"
}

# bench_workdir NAME: makes the scratch folder `work` and removes it (and stops nginx and the
# benchmark's own server) at exit.
bench_workdir() {
    work=$(mktemp -d "/tmp/sitelark-$1-XXXXXX")
    chmod 755 "$work"
    trap bench_cleanup EXIT
}

# stop_server: stops the server whose pid is in server_pid, if any, and waits for it.
stop_server() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    fi
}

bench_cleanup() {
    stop_server
    if [[ -n $nginx_pid ]] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill -QUIT "$nginx_pid"
        for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -rf "$work"
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_nginx HTTP_LINES PORT ROOT [PORT ROOT ...]: serves each ROOT on 127.0.0.1:PORT, with
# HTTP_LINES (logging and headers) added to the http block; sets nginx_pid.
start_nginx() {
    local http_lines=$1 servers=""
    shift
    while (( $# >= 2 )); do
        servers+="    server { listen 127.0.0.1:$1; root $2; }"$'\n'
        shift 2
    done
    start_nginx_with "" "$http_lines" "$servers"
}

# start_nginx_with MAIN_LINES HTTP_LINES SERVERS: nginx with MAIN_LINES in its main context
# (modules to load), HTTP_LINES and then the server blocks SERVERS in its http block, under
# $work/nginx; sets nginx_pid.
start_nginx_with() {
    mkdir -p "$work/nginx/logs"
    local user_line=""
    [[ $(id -u) -eq 0 ]] && user_line="user root;"
    cat > "$work/nginx/nginx.conf" <<CONF
$1
$user_line
worker_processes 2;
worker_rlimit_nofile 65536;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 16384; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    keepalive_requests 1000000;
    keepalive_timeout 60s;
    sendfile on;
$2
$3}
CONF
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon on;'
    for _ in $(seq 50); do [[ -s $work/nginx/nginx.pid ]] && break; sleep 0.1; done
    nginx_pid=$(cat "$work/nginx/nginx.pid")
}

# check_catalogue DB REACHABLE: says whether the catalogue DB holds exactly the URLs listed in
# REACHABLE (one normalized URL a line, as gen_site.py writes them) and no external row.
check_catalogue() {
    sqlite3 "$1" "select normalized_url from links where is_internal = 1" | sort > "$work/catalogued.txt"
    sort "$2" > "$work/expected.txt"
    local external
    external=$(sqlite3 "$1" "select count(*) from links where is_internal = 0")
    if cmp -s "$work/catalogued.txt" "$work/expected.txt" && [[ $external -eq 0 ]]; then
        echo "catalogue check: OK, each of the $(wc -l < "$work/expected.txt") reachable URLs once"
    else
        echo "catalogue check: MISMATCH ($external external rows)"
        diff "$work/expected.txt" "$work/catalogued.txt" | head -20 || true
    fi
}
