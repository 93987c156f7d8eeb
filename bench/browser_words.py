#!/usr/bin/env python3
"""Word recall and precision of converted pages against a browser's text.

    bench/browser_words.py [--build build/dev] [--jobs J] [--worst N] LIST BROWSER.jsonl

LIST holds one "id<TAB>path" a line (the list given to browser-text);
BROWSER.jsonl its output (document.body.innerText with scripts off). Each
page is converted with fxconv and read back with `fxdump text`; the page of
unresolved links the conversion adds is left out. Words are \\w+ runs,
lower-cased, compared as multisets: recall is the share of the browser's
words we show, precision the share of our words the browser shows.
"""
import argparse, collections, concurrent.futures, json, os, re, statistics, subprocess, sys, tempfile

WORD = re.compile(r"\w+", re.UNICODE)


def words(text):
    return collections.Counter(w.lower() for w in WORD.findall(text))


def ours(build, path, tmp):
    pdb = os.path.join(tmp, str(abs(hash(path))) + ".pdb")
    r = subprocess.run([f"{build}/tests/tools/fxconv", path, pdb], capture_output=True, timeout=120)
    if r.returncode != 0:
        return None, r.stderr.decode("utf-8", "replace").strip().splitlines()[:1]
    t = subprocess.run([f"{build}/tests/tools/fxdump", "text", pdb], capture_output=True, timeout=120)
    os.unlink(pdb)
    text = t.stdout.decode("utf-8", "replace")
    cut = text.rfind("Unresolved links:\n")
    if cut >= 0:
        text = text[:cut]
    return text, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/dev")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--worst", type=int, default=15)
    ap.add_argument("list")
    ap.add_argument("browser")
    a = ap.parse_args()
    paths = dict(l.rstrip("\n").split("\t", 1) for l in open(a.list, encoding="utf-8") if l.strip())
    rows = {}
    for line in open(a.browser, encoding="utf-8"):
        r = json.loads(line)
        # A page the browser left (a refresh redirect) shows another page's text.
        if not r.get("err") and r["id"] in paths and r.get("final_url", r["url"]) == r["url"]:
            rows[r["id"]] = r
    tmp = tempfile.mkdtemp()
    results = []

    def one(i):
        text, err = ours(a.build, paths[i], tmp)
        want = words(rows[i]["text"])
        if text is None:
            return i, None, None, err
        got = words(text)
        tw, tg = sum(want.values()), sum(got.values())
        common = sum(min(n, got[w]) for w, n in want.items())
        rec = common / tw if tw else 1.0
        prec = common / tg if tg else 1.0
        extra = (got - want).most_common(8)
        return i, rec, prec, extra

    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        for res in ex.map(one, sorted(rows)):
            results.append(res)
    ok = [r for r in results if r[1] is not None]
    failed = [r for r in results if r[1] is None]
    recs = [r[1] for r in ok]
    precs = [r[2] for r in ok]
    print(f"pages: {len(results)} converted: {len(ok)} refused: {len(failed)}")
    for r in failed:
        print(f"  refused {r[0]} {paths[r[0]]}: {r[3]}")
    if ok:
        print(f"recall    median {statistics.median(recs):.4f}  >=0.95 {sum(x >= 0.95 for x in recs) / len(recs):.1%}  min {min(recs):.3f}")
        print(f"precision median {statistics.median(precs):.4f}  >=0.95 {sum(x >= 0.95 for x in precs) / len(precs):.1%}  min {min(precs):.3f}")
        print("worst precision:")
        for r in sorted(ok, key=lambda r: r[2])[: a.worst]:
            print(f"  {r[2]:.3f} rec {r[1]:.3f} {paths[r[0]]}  extra: {r[3]}")
        print("worst recall:")
        for r in sorted(ok, key=lambda r: r[1])[: a.worst]:
            print(f"  {r[1]:.3f} prec {r[2]:.3f} {paths[r[0]]}")


if __name__ == "__main__":
    main()
