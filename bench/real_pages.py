#!/usr/bin/env python3
"""Converts every HTML page under the given folders with fxconv and reports
how many convert, why the others do not, how long each took per MiB, and how
many of the words `w3m -dump` shows of a page the converted document holds.

    bench/real_pages.py [--build build/dev] [--recall N] [--jobs J] DIR...

Prints one line per refused, crashed or slow page, then a summary: pages
converted, refusal reasons ranked, the slowest pages in seconds per MiB, and
(with --recall N) a table of N pages spread over the set with their word
recall against w3m and the median. Needs w3m for the recall.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

WORD = re.compile(r"\w+", re.UNICODE)


def pages(roots):
    out = []
    for root in roots:
        for folder, _, files in os.walk(root):
            for f in files:
                if f.lower().endswith((".html", ".htm")):
                    p = os.path.join(folder, f)
                    if os.path.isfile(p) and os.path.getsize(p) > 0:
                        out.append(p)
    return sorted(set(out))


def convert(fxconv, page, out):
    start = time.monotonic()
    try:
        r = subprocess.run([fxconv, page, out], capture_output=True, timeout=120)
        code, err = r.returncode, r.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        code, err = "timeout", ""
    return code, err, time.monotonic() - start


def reason_of(err):
    for line in err.splitlines():
        line = line.strip()
        if line.startswith("reason:"):
            return line[len("reason:"):].strip()
    first = err.strip().splitlines()
    return first[0] if first else "(no report)"


def words(text):
    return collections.Counter(w.lower() for w in WORD.findall(text))


def recall(fxdump, page, pdb):
    w3m = subprocess.run(["w3m", "-dump", "-T", "text/html", "-cols", "200", page], capture_output=True, timeout=60)
    ours = subprocess.run([fxdump, "text", pdb], capture_output=True, timeout=60)
    want = words(w3m.stdout.decode("utf-8", "replace"))
    got = words(ours.stdout.decode("utf-8", "replace"))
    total = sum(want.values())
    if total == 0:
        return None
    return sum(min(n, got[w]) for w, n in want.items()) / total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/dev")
    ap.add_argument("--recall", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--slow", type=float, default=2.0, help="seconds per MiB counted as slow")
    ap.add_argument("roots", nargs="+")
    a = ap.parse_args()
    fxconv = os.path.abspath(os.path.join(a.build, "tests/tools/fxconv"))
    fxdump = os.path.abspath(os.path.join(a.build, "tests/tools/fxdump"))
    todo = pages(a.roots)
    tmp = tempfile.mkdtemp(prefix="real-pages-")
    results = {}

    def one(i_page):
        i, page = i_page
        out = os.path.join(tmp, f"{i}.pdb")
        return page, out, convert(fxconv, page, out)

    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for page, out, (code, err, secs) in pool.map(one, enumerate(todo)):
            results[page] = (code, err, secs, out)

    reasons = collections.Counter()
    warnings = collections.Counter()
    converted, slow = [], []
    for page, (code, err, secs, out) in results.items():
        mib = max(os.path.getsize(page) / (1 << 20), 1 / 64)
        if secs / mib > a.slow and secs > 0.25:
            slow.append((secs / mib, secs, page))
        if code == 0:
            converted.append(page)
            for line in err.splitlines():
                if line.startswith("warning:"):
                    warnings[line] += 1
        else:
            r = reason_of(err) if code == 1 else f"exit {code}"
            reasons[r] += 1
            print(f"refused: {page}: {r}")
    n = len(results)
    print(f"\n{len(converted)} of {n} pages converted ({100 * len(converted) / max(n, 1):.2f}%)")
    for r, k in reasons.most_common(30):
        print(f"  {k:5d}  {r}")
    print("warnings, by pages:")
    for w, k in warnings.most_common(30):
        print(f"  {k:5d}  {w}")
    slow.sort(reverse=True)
    print(f"slow pages (over {a.slow} s/MiB): {len(slow)}")
    for rate, secs, page in slow[:10]:
        print(f"  {rate:7.2f} s/MiB  {secs:6.2f} s  {page}")

    if a.recall and converted:
        step = max(len(converted) // a.recall, 1)
        sample = converted[::step][: a.recall]
        rows = []
        for page in sample:
            r = recall(fxdump, page, results[page][3])
            if r is not None:
                rows.append((r, page))
        print("\nrecall  page")
        for r, page in sorted(rows):
            print(f"{r:6.3f}  {page}")
        if rows:
            print(f"median recall over {len(rows)} pages: {statistics.median(r for r, _ in rows):.3f}")


if __name__ == "__main__":
    sys.exit(main())
