#!/usr/bin/env python3
"""Writes a deterministic synthetic web site for the crawl benchmark.

    gen_site.py OUTDIR --pages N --origin http://127.0.0.1:PORT [--depth D] [--seed S]

OUTDIR gets the site under OUTDIR/www and OUTDIR/reachable.txt: the normalized URLs that a
crawl from ORIGIN/ with that depth limit must catalogue (internal ones only), one a line.
Pages are 20 to 60 KB (--page-kb MIN MAX; 0 0 for bare pages) like documentation pages: sections
with headings and ids, paragraphs with inline markup, code blocks, tables and lists, around
about 25 link-bearing elements: relative, root-relative and absolute links,
dot segments, query strings, fragments, duplicates, images, a style sheet, a script, an iframe,
a form, a few broken links, links to external hosts and refused schemes. The external hosts are
other loopback addresses on ORIGIN's port (127.0.0.2 to 127.0.0.51), where nothing listens: a
crawl that checks them gets its answers at once and never leaves the machine.
"""
import argparse
import collections
import os
import random

DIRS = 100
IMAGES = 500
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud "
         "exercitation ullamco laboris nisi aliquip ex ea commodo consequat duis aute irure "
         "reprehenderit voluptate velit esse cillum fugiat nulla pariatur").split()


def page_path(i):
    return f"/s{i % DIRS}/p{i}.html"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--pages", type=int, default=10000)
    ap.add_argument("--origin", required=True)
    ap.add_argument("--depth", type=int, default=25)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--page-kb", type=int, nargs=2, default=[20, 60], metavar=("MIN", "MAX"))
    args = ap.parse_args()
    n = args.pages
    origin = args.origin.rstrip("/")
    port = origin.rsplit(":", 1)[1]
    www = os.path.join(args.outdir, "www")
    os.makedirs(www, exist_ok=True)

    # links[node] = targets (normalized paths) of an HTML node; leaves are not in it.
    links = {}
    leaves = set()

    def write(path, text):
        full = os.path.join(www, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def html(title, elements, page=0):
        body = "\n".join(elements)
        filler = prose(page) if args.page_kb[1] > 0 else ""
        return (f"<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                f"<title>{title}</title>\n<meta name=\"viewport\" content=\"width=device-width\">"
                f"\n</head><body>\n<div class=\"document\"><div class=\"body\" role=\"main\">"
                f"\n<h1 id=\"top\">{title}</h1>\n<p>Synthetic page for the crawl benchmark."
                f" Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n{body}\n"
                f"{filler}</div></div>\n</body></html>\n")

    def prose(page):
        """Documentation-like markup and text of a size drawn for the page, without links to
        other URLs (only to its own sections)."""
        rng = random.Random(args.seed * 1_000_003 + page)
        target = rng.randint(args.page_kb[0], args.page_kb[1]) * 1024
        parts, size, k = [], 0, 0
        while size < target:
            words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(40, 90)))
            block = (f'<section id="s{k}"><h2>Section {k}<a class="headerlink" href="#s{k}" '
                     f'title="Link to this heading">\u00b6</a></h2>\n'
                     f'<p>{words[:200]} <code class="docutils literal"><span class="pre">'
                     f'value_{k}()</span></code> {words[200:]} <em>see</em> '
                     f'<a class="reference internal" href="#s{max(k - 1, 0)}">above</a>.</p>\n')
            if k % 3 == 0:
                block += ('<div class="highlight"><pre><span></span><span class="k">def</span> '
                          f'<span class="nf">f{k}</span><span class="p">(</span>x<span class="p">'
                          ')</span><span class="p">:</span>\n    <span class="k">return</span> x '
                          '<span class="o">&lt;</span> <span class="mi">2</span>\n</pre></div>\n')
            if k % 4 == 1:
                rows = "".join(f'<tr class="row-{"odd" if r % 2 else "even"}"><td><p>{rng.choice(WORDS)}'
                               f'</p></td><td><p>{r * k}</p></td></tr>' for r in range(6))
                block += (f'<table class="docutils align-default"><thead><tr><th class="head">'
                          f'<p>Name</p></th><th class="head"><p>Value</p></th></tr></thead>'
                          f'<tbody>{rows}</tbody></table>\n')
            if k % 5 == 2:
                items = "".join(f"<li><p>{rng.choice(WORDS)} {rng.choice(WORDS)}</p></li>"
                                for _ in range(5))
                block += f'<ul class="simple">{items}</ul>\n'
            block += "</section>\n"
            parts.append(block)
            size += len(block)
            k += 1
        return "".join(parts)

    def page_elements(i, rng):
        """The link elements of page i (or of the root for i = -1) and their targets."""
        here_dir = "/" if i < 0 else f"/s{i % DIRS}/"
        out, targets = [], []

        def a(href, target):
            out.append(f'<a href="{href}">link</a>')
            if target is not None:
                targets.append(target)

        nxt = (i + 1) % n
        a(page_path(nxt), page_path(nxt))
        for k in range(9):
            j = rng.randrange(n)
            p = page_path(j)
            form = k % 9
            if form == 0:
                a(p, p)
            elif form == 1 and i >= 0:
                a(f"../s{j % DIRS}/p{j}.html", p)
            elif form == 2:
                a(origin + p, p)
            elif form == 3:
                a(f"{p}#part{k}", p)
            elif form == 4 and j % 10 == 0:
                a(f"{p}?view=print", f"{p}?view=print")
            elif form == 5 and i >= 0:
                # a page in the same folder, relative
                j2 = (j - j % DIRS) + i % DIRS
                if j2 >= n:
                    j2 = i
                a(f"p{j2}.html", page_path(j2))
            elif form == 6 and i >= 0:
                a(f"../s{j % DIRS}/./p{j}.html", p)
            elif form == 7:
                a(f"//{origin.split('://', 1)[1]}{p}", p)
            else:
                a(p, p)
        # duplicates of two links already on the page
        out.append(out[0])
        out.append(out[3])
        for _ in range(3):
            img = f"/img/i{rng.randrange(IMAGES)}.png"
            out.append(f'<img src="{img}" alt="">')
            targets.append(img)
        out.append('<link rel="stylesheet" href="/css/site.css">')
        targets.append("/css/site.css")
        out.append('<script src="/js/app.js"></script>')
        targets.append("/js/app.js")
        if i >= 0 and i % 25 == 0:
            out.append(f'<iframe src="/s{i % DIRS}/p{i}.html?frame=1"></iframe>')
            targets.append(f"/s{i % DIRS}/p{i}.html?frame=1")
        if i >= 0 and i % 20 == 7:
            broken = f"/missing/m{i}.html"
            a(broken, broken)
        if i >= 0 and i % 50 == 3:
            out.append('<form action="/search.html"><input name="q"></form>')
            targets.append("/search.html")
        for _ in range(2):
            k = rng.randrange(1000)
            a(f"http://127.0.0.{2 + k % 50}:{port}/ext/page{k}", None)
        a("mailto:someone@example.com", None)
        a("javascript:void(0)", None)
        a("#top", None)
        return out, targets

    rng = random.Random(args.seed)
    elements, targets = page_elements(-1, rng)
    write("/index.html", html("Home", elements))
    links["/"] = targets
    for i in range(n):
        elements, targets = page_elements(i, rng)
        write(page_path(i), html(f"Page {i}", elements, i))
        links[page_path(i)] = targets
    write("/search.html", html("Search", []))
    links["/search.html"] = []
    png = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d49444154789c63000100000500010d0a2db40000000049454e44ae426082")
    os.makedirs(os.path.join(www, "img"), exist_ok=True)
    for k in range(IMAGES):
        with open(os.path.join(www, "img", f"i{k}.png"), "wb") as f:
            f.write(png)
    write("/css/site.css", "body { font-family: sans-serif; }\n")
    write("/js/app.js", "console.log('benchmark');\n")

    # Breadth-first from the root: every URL within the depth limit is catalogued. Query
    # variants serve their page's content; missing pages (404) and leaves have no links.
    def out_links(node):
        base = node.split("?", 1)[0]
        if base.endswith(".html") or base == "/":
            return links.get(base, [])
        return []

    depth = {"/": 0}
    queue = collections.deque(["/"])
    while queue:
        node = queue.popleft()
        if depth[node] >= args.depth:
            continue
        for t in out_links(node):
            if t not in depth:
                depth[t] = depth[node] + 1
                queue.append(t)
    with open(os.path.join(args.outdir, "reachable.txt"), "w", encoding="utf-8") as f:
        for node in sorted(depth):
            f.write(origin + node + "\n")
    print(f"pages={n} urls={len(depth)} max_depth_seen={max(depth.values())}")


if __name__ == "__main__":
    main()
