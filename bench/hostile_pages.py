#!/usr/bin/env python3
"""Hostile pages for the engine's bounds, timed through fxconv.

Builds each case under DIR (default $TMPDIR/folivex-hostile), runs
`fxconv` on it under GNU time, and prints one line a case: wall seconds,
CPU seconds (user and system, helper threads included), peak resident
memory, exit status and the warnings fxconv printed. Every conversion
should end within 5 s of CPU and 1 GiB and keep the page's text. The
cases ending in 64 fill the engine's 64 MiB input cap with styled elements,
or (dense_*) with elements of one word each; their _tenth cases, a tenth of
that, suit a profiler.

    bench/hostile_pages.py [BUILD_DIR] [CASE...]     (default build/dev)
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

BUILD = sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("-") and os.path.isdir(sys.argv[1]) \
    else "build/dev"
WANTED = [a for a in sys.argv[1:] if a != BUILD]
FXCONV = os.path.join(os.path.realpath(BUILD), "tests/tools/fxconv")
DIR = os.path.join(os.environ.get("TMPDIR", tempfile.gettempdir()), "folivex-hostile")
TEXT = "<p>The page's own text stays.</p>\n"
# Words a case's document must hold besides TEXT, by case.
WORDS = {}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def big_sheet(path, size):
    """A sheet of ordinary rules (classes, ids, descendants) of about `size` bytes."""
    rules = []
    n = 0
    total = 0
    while total < size:
        r = (f".c{n} p a, #i{n} span.k{n % 97} {{ color: #{n % 4096:03x}; margin: {n % 7}px {n % 5}em }}\n"
             f"div.c{n} > em:hover {{ font-weight: bold }}\n")
        rules.append(r)
        total += len(r)
        n += 1
    write(path, "".join(rules))


def page(head, body=""):
    return f"<html><head>{head}</head><body>{TEXT}{body}</body></html>\n"


def case_links(n):
    d = os.path.join(DIR, f"links{n}")
    big_sheet(os.path.join(d, "big.css"), 1_200_000)
    links = "".join(f'<link rel="stylesheet" href="big.css?{i}">' for i in range(n))
    write(os.path.join(d, "page.html"), page(links))
    return os.path.join(d, "page.html"), []


def case_imports():
    d = os.path.join(DIR, "imports3000")
    big_sheet(os.path.join(d, "big.css"), 1_200_000)
    imports = "".join(f'@import "big.css?{i}";\n' for i in range(3000))
    write(os.path.join(d, "page.html"), page(f"<style>{imports}</style>"))
    return os.path.join(d, "page.html"), []


def case_import_loop():
    d = os.path.join(DIR, "import_loop")
    big_sheet(os.path.join(d, "big.css"), 1_200_000)
    # a.css and b.css import each other under ever new queries and spellings.
    write(os.path.join(d, "a.css"), '@import "b.css?from-a"; @import "./b.css"; @import "big.css";\np { color: red }\n')
    write(os.path.join(d, "b.css"), '@import "a.css?from-b"; @import "sub/../a.css"; @import "big.css?b";\n')
    os.makedirs(os.path.join(d, "sub"), exist_ok=True)
    write(os.path.join(d, "page.html"), page('<link rel="stylesheet" href="a.css">'))
    return os.path.join(d, "page.html"), []


def case_symlink_loop():
    d = os.path.join(DIR, "symlink_loop")
    big_sheet(os.path.join(d, "big.css"), 1_200_000)
    loop = os.path.join(d, "loop")
    if not os.path.islink(loop):
        os.symlink(".", loop)
    # Each level imports the next one down the loop: every URL is new.
    write(os.path.join(d, "a.css"), '@import "loop/a.css"; @import "loop/big.css";\n')
    write(os.path.join(d, "page.html"), page('<link rel="stylesheet" href="a.css">'))
    return os.path.join(d, "page.html"), []


def case_huge_sheet():
    d = os.path.join(DIR, "huge_sheet")
    path = os.path.join(d, "huge.css")
    if not os.path.exists(path):
        os.makedirs(d, exist_ok=True)
        with open(path, "w") as f:
            for i in range(1_600_000):
                f.write(f".r{i} {{ color: red; margin: 1px }}\n")
    write(os.path.join(d, "page.html"), page('<link rel="stylesheet" href="huge.css">', "<p class=r5>five</p>"))
    return os.path.join(d, "page.html"), []


def case_tables(n):
    d = os.path.join(DIR, f"tables{n}")
    body = "<table><tr><td>cell " * n + "deepest" + "</td></tr></table>" * n
    write(os.path.join(d, "page.html"), page("", body))
    return os.path.join(d, "page.html"), []


def case_closed_details():
    # A closed details of many children and no summary: each child is
    # folded away, and what the element shows must be found once.
    d = os.path.join(DIR, "closed_details")
    body = "<details>" + "<p>x</p>" * 200_000 + "</details>" + TEXT
    write(os.path.join(d, "page.html"), page("", body))
    return os.path.join(d, "page.html"), []


def case_long_table(name, rows, cells):
    # One table of more rows than one class record of the format describes:
    # it is laid out as consecutive tables, every cell kept.
    d = os.path.join(DIR, name)
    body = "<style>.a { background: #eee } .b { background: #ccf }</style><table>" + \
        "".join(f"<tr><td{cells[i % 2]}>r{i}</td></tr>" for i in range(rows)) + "</table>" + TEXT
    write(os.path.join(d, "page.html"), page("", body))
    WORDS[name] = [f"r{i}" for i in range(rows)]
    return os.path.join(d, "page.html"), []


def case_missing_links():
    d = os.path.join(DIR, "missing_links")
    path = os.path.join(d, "page.html")
    if not os.path.exists(path):
        os.makedirs(d, exist_ok=True)
        with open(path, "w") as f:
            f.write("<html><body>" + TEXT)
            for i in range(1_000_000):
                f.write(f'<a href="missing/page{i}.html">{i}</a>\n')
            f.write("</body></html>\n")
    return path, ["--link-depth", "3"]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def case_png_bomb():
    d = os.path.join(DIR, "png_bomb")
    path = os.path.join(d, "bomb.png")
    if not os.path.exists(path):
        side = 16000
        row = b"\0" + bytes(side * 8)
        z = zlib.compressobj(9)
        parts = [z.compress(row) for _ in range(side)]
        parts.append(z.flush())
        ihdr = struct.pack(">IIBBBBB", side, side, 16, 6, 0, 0, 0)
        write(path, b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", b"".join(parts)) +
              png_chunk(b"IEND", b""))
    write(os.path.join(d, "page.html"), page("", '<img src="bomb.png" alt="bomb">'))
    return os.path.join(d, "page.html"), []


def case_passwd_link():
    d = os.path.join(DIR, "passwd_link")
    os.makedirs(d, exist_ok=True)
    link = os.path.join(d, "notes.txt")
    if not os.path.islink(link):
        os.symlink("/etc/passwd", link)
    write(os.path.join(d, "page.html"), page("", '<a href="notes.txt">notes</a>'))
    return os.path.join(d, "page.html"), ["--link-depth", "1", "--conversion-flags", "7"]


def styled_blocks_element(i):
    colour = (i * 2654435761) & 0xFFFFFF
    return f'<p style="margin-left:{i % 500}px;color:#{colour:06x}">block number {i} of many</p>\n'


def styled_spans_element(i):
    colour = (i * 2654435761) & 0xFFFFFF
    return f'<span style="color:#{colour:06x}">w{i % 10}</span>'


def case_styled_blocks():
    # Every block in a style of its own: far more paragraph styles, colours
    # and margins than the format's property tables hold.
    d = os.path.join(DIR, "styled_blocks")
    path = os.path.join(d, "page.html")
    if not os.path.exists(path):
        os.makedirs(d, exist_ok=True)
        with open(path, "w") as f:
            f.write("<html><body>" + TEXT)
            for i in range(200_000):
                f.write(styled_blocks_element(i))
            f.write("</body></html>\n")
    return path, []


def case_styled_spans():
    # Every span in a colour of its own, ten to a paragraph.
    d = os.path.join(DIR, "styled_spans")
    path = os.path.join(d, "page.html")
    if not os.path.exists(path):
        os.makedirs(d, exist_ok=True)
        with open(path, "w") as f:
            f.write("<html><body>" + TEXT + "<p>")
            for i in range(1_500_000):
                f.write(styled_spans_element(i))
                if i % 10 == 9:
                    f.write("</p>\n<p>")
            f.write("</p></body></html>\n")
    return path, []


# The engine reads a page of at most 64 MiB; the scaled cases fill that.
INPUT_CAP = 64 << 20


def filled_page(name, head, element, between, tail, budget):
    """A page of `element(i)` for i = 0, 1, ... while the page stays within
    `budget` bytes, with `between(i)` after each element (may be "")."""
    d = os.path.join(DIR, name)
    path = os.path.join(d, "page.html")
    if not os.path.exists(path):
        os.makedirs(d, exist_ok=True)
        parts = [head]
        total = len(head) + len(tail)
        i = 0
        while True:
            piece = element(i) + between(i)
            if total + len(piece) > budget:
                break
            parts.append(piece)
            total += len(piece)
            i += 1
        parts.append(tail)
        write(path, "".join(parts))
    return path, []


def styled_divs_element(i):
    # Padding, border, font size and background all of their own values.
    colour = (i * 2654435761) & 0xFFFFFF
    back = (i * 40503) & 0xFFFFFF
    return (f'<div style="padding:{i % 37}px {i % 23}px;border:{i % 5 + 1}px solid #{colour:06x};'
            f'font-size:{8 + i % 29}px;background:#{back:06x}">part {i}</div>\n')


def case_styled_scaled(name, budget):
    # styled_blocks, styled_spans and a page of boxes, as many elements as
    # fit in `budget` bytes (the input cap, or a tenth of it for profiling).
    head = "<html><body>" + TEXT
    tail = "</body></html>\n"
    if name.startswith("styled_blocks"):
        return filled_page(name, head, styled_blocks_element, lambda i: "", tail, budget)
    if name.startswith("styled_spans"):
        return filled_page(name, head + "<p>", styled_spans_element,
                           lambda i: "</p>\n<p>" if i % 10 == 9 else "", "</p>" + tail, budget)
    return filled_page(name, head, styled_divs_element, lambda i: "", tail, budget)


# Pages of nothing but tiny elements, one word each: the parse tree, the
# styles and the blocks then cost far more than the page's bytes.
DENSE = {
    "dense_p": ("", "<p>w\n", ""),
    "dense_p_tight": ("", "<p>w", ""),
    "dense_li": ("<ul>", "<li>w\n", ""),
    "dense_tr": ("<table>", "<tr><td>w\n", ""),
    "dense_b": ("", "<b>w</b> ", ""),
}


def case_dense(name, budget):
    opener, piece, closer = DENSE[name.rsplit("64", 1)[0]]
    return filled_page(name, "<html><body>" + TEXT + opener, lambda i: piece, lambda i: "",
                       closer + "</body></html>\n", budget)


def case_big_linked():
    # An image and a followed page one byte past the 64 MiB the engine reads,
    # sparse on disk: each is left out with a warning, the page converts.
    d = os.path.join(DIR, "big_linked")
    os.makedirs(d, exist_ok=True)
    for name in ("big.png", "huge.html"):
        with open(os.path.join(d, name), "wb") as f:
            f.truncate((64 << 20) + 1)
    write(os.path.join(d, "page.html"), page("", '<img src="big.png" alt="big"> <a href="huge.html">huge</a>'))
    return os.path.join(d, "page.html"), ["--link-depth", "1"]


CASES = {
    "links100": lambda: case_links(100),
    "links300": lambda: case_links(300),
    "links3000": lambda: case_links(3000),
    "imports3000": case_imports,
    "import_loop": case_import_loop,
    "symlink_loop": case_symlink_loop,
    "huge_sheet": case_huge_sheet,
    "tables300": lambda: case_tables(300),
    "tables33000": lambda: case_tables(33000),
    "closed_details": case_closed_details,
    "long_table_styles": lambda: case_long_table("long_table_styles", 16383, (" class=a", " class=b")),
    "long_table_padding": lambda: case_long_table("long_table_padding", 20000,
                                                  (' style="padding:0"', ' style="padding:1px"')),
    "missing_links": case_missing_links,
    "png_bomb": case_png_bomb,
    "passwd_link": case_passwd_link,
    "styled_blocks": case_styled_blocks,
    "styled_spans": case_styled_spans,
    "big_linked": case_big_linked,
}
for kind in ("styled_blocks", "styled_spans", "styled_divs"):
    CASES[kind + "64"] = lambda kind=kind: case_styled_scaled(kind + "64", INPUT_CAP)
    CASES[kind + "64_tenth"] = lambda kind=kind: case_styled_scaled(kind + "64_tenth", INPUT_CAP // 10)


for kind in DENSE:
    CASES[kind + "64"] = lambda kind=kind: case_dense(kind + "64", INPUT_CAP)
    CASES[kind + "64_tenth"] = lambda kind=kind: case_dense(kind + "64_tenth", INPUT_CAP // 10)


def run(name):
    src, options = CASES[name]()
    out = os.path.join(DIR, name + ".pdb")
    if os.path.exists(out):
        os.remove(out)
    cmd = ["/usr/bin/time", "-v", FXCONV, *options, src, out]
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, errors="replace", timeout=300)
    except subprocess.TimeoutExpired:
        print(f"{name:14} more than 300 s")
        return
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", p.stderr)
    seconds = (int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))) if wall else -1
    user = re.search(r"User time \(seconds\): ([\d.]+)", p.stderr)
    system = re.search(r"System time \(seconds\): ([\d.]+)", p.stderr)
    cpu = float(user.group(1)) + float(system.group(1)) if user and system else -1
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr)
    mib = int(rss.group(1)) / 1024 if rss else -1
    said = [l for l in p.stderr.splitlines() if l and not l.startswith("\t") and "Command being timed" not in l]
    kept = "no document"
    if os.path.exists(out):
        dump = subprocess.run([os.path.join(os.path.dirname(FXCONV), "fxdump"), "text", out], capture_output=True)
        kept = "text kept" if b"own text stays" in dump.stdout else "TEXT LOST"
        if name in WORDS:
            have = set(dump.stdout.decode(errors="replace").split())
            lost = [w for w in WORDS[name] if w not in have]
            if lost:
                kept = f"TEXT LOST ({len(lost)} of {len(WORDS[name])} cells, first {lost[0]})"
    print(f"{name:14} {seconds:7.2f} s {cpu:7.2f} s CPU {mib:8.0f} MiB  exit {p.returncode}  {kept}")
    for line in said[:6]:
        print("    " + line[:200])
    sys.stdout.flush()


if __name__ == "__main__":
    for name in WANTED or CASES:
        run(name)
