#!/usr/bin/env bash
# Whole-process timing of `fxdump text` on a 64 MiB PalmDoc of real prose
# (made by txt2pdbdoc) beside `lz4 -dc` and `gzip -dc` of the same text, run
# in turns in one go. Prints each command's median wall time and CPU time
# (user + system, all threads) over RUNS runs and their ratios to lz4. The prose is the system's licence texts, repeated.
#
#   bench/palmdoc_whole.sh [BUILD_DIR] [RUNS]     (defaults: build/dev, 7)
set -euo pipefail

build=${1:-build/dev}
runs=${2:-7}
fxdump=$build/tests/tools/fxdump
dir=${TMPDIR:-/tmp}/folivex-bench
mkdir -p "$dir"
txt=$dir/prose-64m.txt
size=$((64 << 20))

if [ ! -f "$txt" ] || [ "$(stat -c %s "$txt")" -ne "$size" ]; then
  one=$dir/prose-one.txt
  find /usr/share/common-licenses -type f | sort | xargs cat > "$one"
  : > "$txt.part"
  while [ "$(stat -c %s "$txt.part")" -lt "$size" ]; do cat "$one" >> "$txt.part"; done
  head -c "$size" "$txt.part" > "$txt"
  rm -f "$txt.part" "$one" "$txt.pdb" "$txt.lz4" "$txt.gz"
fi
[ -f "$txt.pdb" ] || txt2pdbdoc -b prose "$txt" "$txt.pdb"
[ -f "$txt.lz4" ] || lz4 -q -1 "$txt" "$txt.lz4"
[ -f "$txt.gz" ] || gzip -6 -c "$txt" > "$txt.gz"

# The text must come out whole before anything is timed.
[ "$("$fxdump" text "$txt.pdb" | wc -c)" -ge "$size" ] || { echo "fxdump text is short" >&2; exit 1; }

# Each run is timed by the shell itself (wall, user and system seconds), so
# no helper process's start is counted.
declare -A wall cpu
commands=(fxdump lz4 gzip)
run() {
  case $1 in
    fxdump) "$fxdump" text "$txt.pdb" > /dev/null ;;
    lz4) lz4 -dc "$txt.lz4" > /dev/null ;;
    gzip) gzip -dc "$txt.gz" > /dev/null ;;
  esac
}
TIMEFORMAT='%R %U %S'
for ((i = 0; i < runs; i++)); do
  for c in "${commands[@]}"; do
    read -r r u s < <({ time run "$c"; } 2>&1)
    wall[$c]+="$r "
    cpu[$c]+="$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }') "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
echo "load: $(uptime | sed 's/.*load average: //')"
lz4_wall=$(echo "${wall[lz4]}" | median)
lz4_cpu=$(echo "${cpu[lz4]}" | median)
for c in "${commands[@]}"; do
  w=$(echo "${wall[$c]}" | median)
  u=$(echo "${cpu[$c]}" | median)
  awk -v c="$c" -v w="$w" -v u="$u" -v bw="$lz4_wall" -v bu="$lz4_cpu" -v mib=64 \
    'BEGIN { printf "%-7s %8.1f ms wall  %7.0f MiB/s  %5.2fx lz4 -dc   %8.1f ms cpu  %5.2fx lz4 -dc\n",
             c, w * 1000, mib / w, w / bw, u * 1000, u / bu }'
done
