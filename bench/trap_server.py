#!/usr/bin/env python3
"""A crawler trap for the bounds benchmark: every page links one level deeper.

Serves on 127.0.0.1:PORT until killed (or for --seconds at most). The page at /a/ (any path made
of LINKS-letter segments) links to its LINKS children, PATH/a/, PATH/b/, ..., so a crawl finds
LINKS more URLs on each page it fetches and never runs out. Paths deeper than --max-depth
segments answer 404, which bounds the site the generator could ever give out.

    bench/trap_server.py PORT [--links 20] [--max-depth 200] [--seconds 600]
"""

import argparse
import http.server
import string
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--links", type=int, default=20)
    parser.add_argument("--max-depth", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=600)
    args = parser.parse_args()
    letters = string.ascii_lowercase[: max(1, min(26, args.links))]

    class Trap(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            segments = [s for s in path.split("/") if s]
            if len(segments) > args.max_depth or any(s not in letters for s in segments):
                body = b"not found"
                self.send_response(404)
                self.send_header("Content-Type", "text/plain")
            else:
                base = "/" + "".join(s + "/" for s in segments)
                links = "".join(f'<a href="{base}{c}/">{c}</a>\n' for c in letters)
                body = f"<!doctype html><title>{base}</title>\n{links}".encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Trap)
    server.daemon_threads = True
    threading.Timer(args.seconds, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
