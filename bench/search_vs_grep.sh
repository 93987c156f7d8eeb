#!/bin/bash
# Whole-process search beside grep: `fxdump find` on a 16 MiB PalmDoc of real
# prose (made by txt2pdbdoc), and on one of French words for words with
# accents, against `LC_ALL=C grep -c -F` on the same text,
# case kept and ignored (-i), for a few patterns from common to rare, and for
# words beyond ASCII against `LC_ALL=C.UTF-8 grep -c -F` (the text is made
# well-formed UTF-8, so the PalmDoc reads as UTF-8 as grep's locale does). Each
# command runs RUNS times (default 11), interleaved with the others so a
# change in the machine's load touches them alike; the medians of wall time
# and of CPU time (user + system, all threads) are printed in milliseconds
# with their ratios (fxdump / grep: below 1.5 is the goal) and the load.
# Given a second fxdump (an older build, say), it runs interleaved with the
# others too, and its medians and the ratios of the first to it follow.
#
#   bench/search_vs_grep.sh build/dev/tests/tools/fxdump [RUNS] [EXTRA fxdump find OPTIONS] [OTHER fxdump]
set -eu
fxdump=$(realpath "$1")
runs=${2:-11}
extra=${3:-}
other=${4:+$(realpath "$4")}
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
    # Without a character cut by the end, or any byte that is not UTF-8.
    iconv -c -f UTF-8 -t UTF-8 "$text" > "$work/valid.txt" && mv "$work/valid.txt" "$text"
    txt2pdbdoc "Prose" "$text" "$pdb" > /dev/null
fi

# One run of a command line, its output into a pipe and thrown away there:
# wall, user and system seconds of the pipeline, measured by the shell
# itself. Not straight into /dev/null: GNU grep sees that its output goes
# nowhere and stops at the first match, even with -c, so it would read a few
# hundred kilobytes of the text rather than all of it. The reader at the
# pipe's end is the same for every command. grep finding nothing is no
# failure.
TIMEFORMAT='%R %U %S'
run() { { time eval "$1 || :" | cat > /dev/null; } 2>&1; }
# Median of a column in milliseconds: wall (1) or user + system (cpu).
median() {
    awk -v c="$1" '{ print (c == "cpu" ? $2 + $3 : $1) * 1000 }' | sort -n |
        awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] }'
}
ratio() { awk -v f="$1" -v g="$2" 'BEGIN { printf "%.2f", f / g }'; }

# A second text, of French words (a letter beyond ASCII every few bytes, so
# nearly every record holds some), for words with accents, one rare (a word
# in about 4,000) and one common (one in 32).
french=$work/french.txt french_pdb=$work/french.pdb
if [ ! -s "$french_pdb" ]; then
    python3 - "$french" <<'PY'
import sys
words = ["le", "la", "les", "des", "une", "pour", "dans", "avec", "été", "café", "mémoire", "ordinateur",
         "Ordinateur", "données", "fenêtre", "écran", "ÉCRAN", "lecture", "document", "à", "après", "très",
         "garçon", "naïf", "où", "fichier", "recherche", "caractère", "texte", "page", "bibliothèque", "temps"]
out, size, x = [], 0, 7
while size < 16 << 20:
    x = (x * 1103515245 + 12345) % (1 << 32)
    w = "Américo" if (x >> 4) % 4096 == 0 else words[(x >> 8) % len(words)]
    w += ".\n" if (x >> 20) % 11 == 0 else " "
    out.append(w)
    size += len(w.encode())
text = "".join(out).encode()[: 16 << 20].decode("utf-8", "ignore").encode()
open(sys.argv[1], "wb").write(text)
PY
    txt2pdbdoc "Francais" "$french" "$french_pdb" > /dev/null
fi

echo "text: $(stat -c %s "$text") bytes; PalmDoc: $(stat -c %s "$pdb") bytes;" \
    "French text: $(stat -c %s "$french") bytes; PalmDoc: $(stat -c %s "$french_pdb") bytes; runs: $runs"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %-6s %9s %9s %6s %9s %9s %6s %8s' pattern case "fx wall" "grep wall" ratio \
    "fx cpu" "grep cpu" ratio hits
[ -n "$other" ] && printf ' %9s %9s %6s %6s' "old wall" "old cpu" "/old w" "/old c"
echo
for entry in "the" "license" "Free Software" "zlib" "Américo" "Müller" "F:Américo" "F:écran"; do
    pattern=${entry#F:}
    if [ "$entry" != "$pattern" ]; then text=$french pdb=$french_pdb; fi
    locale=C
    if printf '%s' "$pattern" | LC_ALL=C grep -q '[^ -~]'; then locale=C.UTF-8; fi
    for fold in "" "-i"; do
        fx="'$fxdump' find $extra ${fold:+--ignore-case} '$pattern' '$pdb'"
        gr="LC_ALL=$locale grep -c -F $fold -e '$pattern' '$text'"
        : > "$work/fx.t"
        : > "$work/gr.t"
        : > "$work/old.t"
        old="'$other' find $extra ${fold:+--ignore-case} '$pattern' '$pdb'"
        for _ in $(seq "$runs"); do
            run "$fx" >> "$work/fx.t"
            run "$gr" >> "$work/gr.t"
            if [ -n "$other" ]; then run "$old" >> "$work/old.t"; fi
        done
        fw=$(median wall < "$work/fx.t") gw=$(median wall < "$work/gr.t")
        fc=$(median cpu < "$work/fx.t") gc=$(median cpu < "$work/gr.t")
        hits=$(eval "$fx" | wc -l)
        printf '%-16s %-6s %9s %9s %6s %9s %9s %6s %8s' "$entry" "${fold:-kept}" "$fw" "$gw" \
            "$(ratio "$fw" "$gw")" "$fc" "$gc" "$(ratio "$fc" "$gc")" "$hits"
        if [ -n "$other" ]; then
            ow=$(median wall < "$work/old.t") oc=$(median cpu < "$work/old.t")
            printf ' %9s %9s %6s %6s' "$ow" "$oc" "$(ratio "$fw" "$ow")" "$(ratio "$fc" "$oc")"
        fi
        echo
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
