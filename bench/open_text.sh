#!/usr/bin/env bash
# Opening a text as fast as its document. Timed in turns, in one go:
#   1. fxconv of a 64 MiB prose text against `gzip -6` on one core
#      (taskset -c 0), with libdeflate's level 6 beside them when installed,
#      and fxconv on every core (wall time, MB/s);
#   2. the reader's screenshot run of the same text at 8.7 MiB and 64 MiB
#      against that of its PalmDoc (txt2pdbdoc), and of the empty window,
#      with each run's peak memory (GNU time's maximum resident size).
# Every figure is the median of RUNS runs; the table gives measure,
# standard tool, ours and the ratio: for the conversions the tool's time over
# ours (above 1: we are faster), for the screenshot runs ours over the
# PalmDoc's, for memory ours over the text's size (below 1 is better). The prose is the system's licence
# texts, repeated. fxconv's records are checked against the digest they had
# before the compressor was made faster (record 0's date left out).
#
#   bench/open_text.sh [BUILD_DIR] [RUNS]     (defaults: build/dev, 5)
set -euo pipefail

build=$(realpath "${1:-build/dev}")
runs=${2:-5}
[ "$runs" -ge 1 ] || { echo "RUNS must be at least 1" >&2; exit 2; }
fxconv=$build/tests/tools/fxconv
reader=$build/reader/folivex-reader
dir=${TMPDIR:-/tmp}/folivex-bench
mkdir -p "$dir"
big=$dir/prose-64m.txt
small=$dir/prose-8.7m.txt
size=$((64 << 20))
small_size=9122611

if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne "$size" ]; then
  one=$dir/prose-one.txt
  find /usr/share/common-licenses -type f | sort | xargs cat > "$one"
  : > "$big.part"
  while [ "$(stat -c %s "$big.part")" -lt "$size" ]; do cat "$one" >> "$big.part"; done
  head -c "$size" "$big.part" > "$big"
  rm -f "$big.part" "$one" "$big.pdb" "$small" "$small.pdb"
fi
[ -f "$small" ] || head -c "$small_size" "$big" > "$small"
[ -f "$big.pdb" ] || txt2pdbdoc -b prose "$big" "$big.pdb"
[ -f "$small.pdb" ] || txt2pdbdoc -b prose "$small" "$small.pdb"

# The records fxconv writes, record 0's date (bytes 12 to 18) left out.
records_digest() {
  python3 - "$1" <<'EOF'
import hashlib, struct, sys
b = open(sys.argv[1], 'rb').read()
n = struct.unpack('>H', b[76:78])[0]
offs = [struct.unpack('>I', b[78 + 8 * i:82 + 8 * i])[0] for i in range(n)] + [len(b)]
h = hashlib.sha256()
for i in range(n):
    r = bytearray(b[offs[i]:offs[i + 1]])
    if i == 0:
        r[12:19] = bytes(7)
    h.update(r)
print(h.hexdigest())
EOF
}
"$fxconv" "$small" "$dir/out.pdb" 2>/dev/null
digest=$(records_digest "$dir/out.pdb")
if [ "$digest" = 4534f250036958c649f1aa0875a55e90ff6b4618c42d681a527a02a3d0d0d7dd ]; then
  echo "fxconv output: the bytes written before (8.7 MiB text)"
else
  echo "fxconv output: digest $digest differs from the one recorded (other licence texts on this system?)"
fi

# The reader stores the text records of the document it converts; the page
# it shows must be the very page of fxconv's compressed document.
export HOME=$dir/home
mkdir -p "$HOME"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash -c '
  "$1" --content-only --screenshot "$2.a.png" "$3" && "$1" --content-only --screenshot "$2.b.png" "$4"' \
  _ "$reader" "$dir/page" "$small" "$dir/out.pdb" > /dev/null
if cmp -s "$dir/page.a.png" "$dir/page.b.png"; then
  echo "reader: the page of the text is the page of fxconv's document, byte for byte"
else
  echo "reader: the page of the text differs from the page of fxconv's document" >&2
  exit 1
fi

declare -A wall mem
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# 1. Whole-process conversions. Every tool writes to /dev/null, so none is
# timed writing a file to disk and the others not.
compress_run() {
  case $1 in
    fxconv1) taskset -c 0 "$fxconv" "$big" /dev/null 2>/dev/null ;;
    gzip1) taskset -c 0 gzip -6 -c "$big" > /dev/null ;;
    libdeflate1) taskset -c 0 libdeflate-gzip -6 -c "$big" > /dev/null ;;
    fxconv8) "$fxconv" "$big" /dev/null 2>/dev/null ;;
  esac
}
compressors=(fxconv1 gzip1 fxconv8)
command -v libdeflate-gzip > /dev/null && compressors+=(libdeflate1)
TIMEFORMAT='%R'
for ((i = 0; i < runs; i++)); do
  for c in "${compressors[@]}"; do
    wall[$c]+="$({ time compress_run "$c"; } 2>&1) "
  done
done

# 2. Screenshot runs, all under one virtual X server.
shots=$(
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash -c '
    reader=$1 runs=$2 out=$3; shift 3
    for ((i = 0; i < runs; i++)); do
      for f in "" "$@"; do
        /usr/bin/time -f "${f:-empty} %e %M" "$reader" --screenshot "$out" $f 2>&1 > /dev/null | tail -1
      done
    done' _ "$reader" "$runs" "$dir/shot.png" "$small.pdb" "$small" "$big.pdb" "$big"
)
while read -r name seconds kb; do
  key=$(basename "$name")
  wall[$key]+="$seconds "
  mem[$key]+="$kb "
done <<< "$shots"

m() { echo "${wall[$1]}" | median; }
mm() { echo "${mem[$1]}" | median; }
mib=$((size >> 20))
echo "load: $(uptime | sed 's/.*load average: //')"
printf '%-52s %-30s %9s %9s %7s\n' measure "standard tool" standard ours ratio
row() { awk -v a="$1" -v b="$2" -v s="$3" -v o="$4" -v r="$5" 'BEGIN { printf "%-52s %-30s %9s %9s %7.2f\n", a, b, s, o, r }'; }
g=$(m gzip1) f=$(m fxconv1) f8=$(m fxconv8)
row "fxconv 64 MiB prose, one core (s)" "gzip -6, one core" "$g" "$f" "$(awk -v g="$g" -v f="$f" 'BEGIN { print g / f }')"
if [ -n "${wall[libdeflate1]:-}" ]; then
  l=$(m libdeflate1)
  row "fxconv 64 MiB prose, one core (s)" "libdeflate-gzip -6, one core" "$l" "$f" "$(awk -v g="$l" -v f="$f" 'BEGIN { print g / f }')"
fi
row "fxconv 64 MiB prose, all cores (MB/s)" "gzip -6, one core" "$(awk -v g="$g" -v n="$size" 'BEGIN { printf "%.1f", n / g / 1e6 }')" \
  "$(awk -v f="$f8" -v n="$size" 'BEGIN { printf "%.1f", n / f / 1e6 }')" "$(awk -v g="$g" -v f="$f8" 'BEGIN { print g / f }')"
e=$(m empty)
for t in "$small" "$big"; do
  name=$(basename "$t") p=$(m "$name.pdb") o=$(m "$name")
  row "screenshot run of $name (s)" "its PalmDoc" "$p" "$o" "$(awk -v p="$p" -v o="$o" 'BEGIN { print o / p }')"
  # The empty window already holds its renderer; a page of text adds the
  # glyph atlas whatever the file, which the PalmDoc's run shows.
  for base in empty "$name.pdb"; do
    used=$(awk -v a="$(mm "$name")" -v e="$(mm "$base")" 'BEGIN { printf "%.1f", (a - e) / 1024 }')
    row "peak memory over the run of $base (MiB)" "the text's size" \
      "$(awk -v n="$(stat -c %s "$t")" 'BEGIN { printf "%.1f", n / 1048576 }')" "$used" \
      "$(awk -v u="$used" -v n="$(stat -c %s "$t")" 'BEGIN { print u * 1048576 / n }')"
  done
done
row "screenshot run of the empty window (s)" "" "" "$e" 1
