#!/usr/bin/env python3
"""A web server for the crawl benchmarks that answers like a distant one, or serves a huge site.

    bench/delay_server.py PORT (--root DIR | --generate N) [--delay SECONDS] [--stats FILE]
                          [--log FILE] [--seconds LIMIT]

--root DIR serves the files under DIR (read into memory at start; a folder's index.html for a
path ending in "/"), --generate N a site of N pages made up on request: /p{i}.html for i from 0
to N-1, page i linking to its ten children 10i+1 to 10i+10 (those below N) and back to its parent,
the first page and its neighbour, so that a crawl from / finds exactly N + 1 URLs (the N pages
and "/"), each page's links at the next depth. Every answer (200, 404 alike) is sent DELAY seconds
(default 0) after its request arrived, on a kept-alive HTTP/1.1 connection (closed after it when the request asks).

The server must never be what bounds a crawl: one event loop (asyncio) holds any number of
connections, and a delayed answer costs a timer, not a thread. That loop runs on one processor,
and falls behind from a few thousand answers a second (at 1,000 requests in flight and 50 ms,
its answers left about 70 ms late): bench/slow_net_bench.sh serves its site with nginx instead,
and this server is for sites made up on request (--generate). It checks itself: how late each
answer left beyond its delay (a histogram of the lateness) and the processor time it used are
written to FILE (JSON) when it gets SIGTERM or SIGINT, or every 5 s, so a benchmark can tell
whether the server kept its delay while the crawl ran. Listens on 127.0.0.1 only; ends after
LIMIT seconds (default 3600) in any case. With --log, every answer goes to FILE as it is sent, one a
line: the seconds since the server started and the path asked for.
"""

import argparse
import asyncio
import json
import os
import resource
import signal
import time

BUCKETS_MS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000]


def generated_page(i, n):
    links = [f'<a href="/p{c}.html">child {c}</a>' for c in range(10 * i + 1, 10 * i + 11) if c < n]
    links.append(f'<a href="/p{max(0, (i - 1) // 10)}.html">parent</a>')
    links.append('<a href="/p0.html">home</a>')
    if i + 1 < n:
        links.append(f'<a href="p{i + 1}.html#next">next</a>')
    body = (
        f"<!DOCTYPE html><html><head><title>Page {i}</title></head><body><h1>Page {i}</h1>"
        f"<p>{'Text of the page. ' * 20}</p><ul><li>" + "</li><li>".join(links) + "</li></ul>"
        "</body></html>"
    )
    return body.encode()


class Stats:
    def __init__(self, path):
        self.path = path
        self.answers = 0
        self.late = [0] * (len(BUCKETS_MS) + 1)
        self.worst_ms = 0.0
        self.late_total_ms = 0.0
        self.open_connections = 0
        self.most_connections = 0
        self.started = time.monotonic()
        self.log = None

    def answered(self, late_s, path):
        self.answers += 1
        if self.log is not None:
            self.log.write(f"{time.monotonic() - self.started:.3f} {path}\n")
        late_ms = late_s * 1000.0
        self.worst_ms = max(self.worst_ms, late_ms)
        self.late_total_ms += late_ms
        for k, bound in enumerate(BUCKETS_MS):
            if late_ms < bound:
                self.late[k] += 1
                return
        self.late[-1] += 1

    def write(self):
        if not self.path:
            return
        usage = resource.getrusage(resource.RUSAGE_SELF)
        elapsed = time.monotonic() - self.started
        cpu = usage.ru_utime + usage.ru_stime
        report = {
            "answers": self.answers,
            "late_ms_histogram": {
                **{f"<{b}": c for b, c in zip(BUCKETS_MS, self.late)},
                f">={BUCKETS_MS[-1]}": self.late[-1],
            },
            "worst_late_ms": round(self.worst_ms, 1),
            "mean_late_ms": round(self.late_total_ms / max(1, self.answers), 2),
            "most_connections": self.most_connections,
            "cpu_seconds": round(cpu, 2),
            "wall_seconds": round(elapsed, 2),
            "cpu_share": round(cpu / elapsed, 3) if elapsed > 0 else 0,
            "peak_rss_mib": round(usage.ru_maxrss / 1024.0, 1),
        }
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(report, f)
        os.replace(tmp, self.path)


def response(status, body):
    # LinkChecker spaces its requests to a host a third of a second apart unless the host sends
    # this header; with it, its configured rate applies, as the benchmarks set it.
    reason = "OK" if status == 200 else "Not Found"
    head = (
        f"HTTP/1.1 {status} {reason}\r\nContent-Type: text/html; charset=utf-8\r\n"
        f"Content-Length: {len(body)}\r\nLinkChecker: 1\r\n\r\n"
    )
    return head.encode() + body


class Connection(asyncio.Protocol):
    def __init__(self, server):
        self.server = server
        self.buffer = b""
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport
        stats = self.server.stats
        stats.open_connections += 1
        stats.most_connections = max(stats.most_connections, stats.open_connections)

    def connection_lost(self, exc):
        self.server.stats.open_connections -= 1
        self.transport = None

    def data_received(self, data):
        self.buffer += data
        if len(self.buffer) > 65536:
            self.transport.close()
            return
        while True:
            end = self.buffer.find(b"\r\n\r\n")
            if end < 0:
                return
            request, self.buffer = self.buffer[:end], self.buffer[end + 4 :]
            line = request.split(b"\r\n", 1)[0].decode("latin-1")
            parts = line.split(" ")
            path = parts[1] if len(parts) >= 2 else "/"
            arrived = time.monotonic()
            data = self.server.answer(path.split("#", 1)[0].split("?", 1)[0])
            due = arrived + self.server.delay
            close = b"connection: close" in request.lower()
            loop = asyncio.get_running_loop()
            loop.call_at(loop.time() + self.server.delay, self.send, data, due, close, path)

    def send(self, data, due, close, path):
        if self.transport is None:
            return
        self.server.stats.answered(max(0.0, time.monotonic() - due), path)
        self.transport.write(data)
        if close:
            self.transport.close()


class Site:
    def __init__(self, args):
        self.delay = args.delay
        self.stats = Stats(args.stats)
        if args.log:
            self.stats.log = open(args.log, "w", buffering=1 << 20)
        self.files = {}
        self.generate = args.generate
        self.not_found = response(404, b"<html><body>Not found</body></html>")
        if args.root:
            for folder, _, names in os.walk(args.root):
                for name in names:
                    full = os.path.join(folder, name)
                    rel = "/" + os.path.relpath(full, args.root)
                    with open(full, "rb") as f:
                        self.files[rel] = response(200, f.read())

    def answer(self, path):
        if self.generate:
            if path in ("/", "/index.html"):
                return response(200, generated_page(0, self.generate))
            if path.startswith("/p") and path.endswith(".html") and path[2:-5].isdigit():
                i = int(path[2:-5])
                if i < self.generate:
                    return response(200, generated_page(i, self.generate))
            return self.not_found
        if path.endswith("/"):
            path += "index.html"
        return self.files.get(path, self.not_found)


async def serve(args):
    site = Site(args)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: Connection(site), "127.0.0.1", args.port, backlog=4096, reuse_address=True
    )
    done = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, done.set)

    async def report():
        while True:
            await asyncio.sleep(5)
            site.stats.write()

    reporter = asyncio.create_task(report())
    try:
        await asyncio.wait_for(done.wait(), timeout=args.seconds)
    except asyncio.TimeoutError:
        pass
    reporter.cancel()
    server.close()
    site.stats.write()
    if site.stats.log is not None:
        site.stats.log.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--root")
    source.add_argument("--generate", type=int)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--stats")
    parser.add_argument("--log")
    parser.add_argument("--seconds", type=float, default=3600)
    args = parser.parse_args()
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
