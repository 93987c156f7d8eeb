#!/bin/bash
# Whole-process search beside grep: `fxdump find` on a 16 MiB PalmDoc of real
# prose (made by txt2pdbdoc) against `LC_ALL=C grep -c -F` on the same text,
# case kept and ignored (-i), for a few patterns from common to rare. Each
# command runs RUNS times (default 11), interleaved with the others so a
# change in the machine's load touches them alike; the medians are printed
# with their ratio (fxdump / grep: below 1.5 is the goal) and the load.
#
#   bench/search_vs_grep.sh build/dev/tests/tools/fxdump [RUNS] [EXTRA fxdump find OPTIONS]
set -eu
fxdump=$(realpath "$1")
runs=${2:-11}
extra=${3:-}
work=${TMPDIR:-/tmp}/fx-search-vs-grep
mkdir -p "$work"
text=$work/prose.txt pdb=$work/prose.pdb
if [ ! -s "$pdb" ]; then
    # The licence texts and the packages' copyright notices, over and over.
    : > "$work/base.txt"
    cat /usr/share/common-licenses/* /usr/share/doc/*/copyright >> "$work/base.txt" 2>/dev/null || true
    : > "$text"
    while [ "$(stat -c %s "$text")" -lt $((16 << 20)) ]; do cat "$work/base.txt" >> "$text"; done
    truncate -s $((16 << 20)) "$text"
    txt2pdbdoc "Prose" "$text" "$pdb" > /dev/null
fi

# Milliseconds of one run of a command line, its output thrown away.
ms() {
    local t0 t1
    t0=$(date +%s%N)
    eval "$1" > /dev/null
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000))
}
median() { sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'; }

echo "text: $(stat -c %s "$text") bytes; PalmDoc: $(stat -c %s "$pdb") bytes; runs: $runs"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %-6s %10s %10s %7s %8s\n' pattern case "fxdump ms" "grep ms" ratio hits
for pattern in "the" "license" "Free Software" "zlib"; do
    for fold in "" "-i"; do
        fx="'$fxdump' find $extra ${fold:+--ignore-case} '$pattern' '$pdb'"
        gr="LC_ALL=C grep -c -F $fold -e '$pattern' '$text'"
        : > "$work/fx.ms"
        : > "$work/gr.ms"
        for _ in $(seq "$runs"); do
            ms "$fx" >> "$work/fx.ms"
            ms "$gr" >> "$work/gr.ms"
        done
        f=$(median < "$work/fx.ms") g=$(median < "$work/gr.ms")
        hits=$(eval "$fx" | wc -l)
        printf '%-16s %-6s %10s %10s %7s %8s\n' "$pattern" "${fold:-kept}" "$f" "$g" \
            "$(awk -v f="$f" -v g="$g" 'BEGIN { printf "%.2f", f / g }')" "$hits"
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
