#!/usr/bin/env bash
# Text to document on 1, 2, 4 … cores: whole-process fxconv of 64 MiB of
# prose, pinned to the first N processors (taskset), beside `gzip -6` on one
# core, run in turns in one go. For each core count: the median wall time,
# MB/s, the speed-up over one core and the speed-up over gzip.
#
# The documents written on every core count are compared byte for byte
# (SOURCE_DATE_EPOCH=0 fixes record 0's dates): the records are shared out
# among the threads, and the bytes must not depend on how many there are.
#
# Then the serial part: a least-squares fit of t(N) = serial + parallel / N
# over the core counts measured, its bound (MB/s on every core of the
# machine, and with unlimited cores), and the one-core speed of the parallel
# work alone. 400 MB/s on 8 cores needs serial + parallel / 8 <= 0.168 s for
# 64 MiB: the fit says which of the two terms stands in the way.
# Run it on a quiet machine: other processes on the cores pinned to make
# the larger counts look worse than they are (the load is printed).
#
#   bench/convert_scaling.sh [BUILD_DIR] [RUNS] [CORES...]
#       (defaults: build/dev, 5, 1 2 4 8 up to the processors there are)
set -euo pipefail

build=$(realpath "${1:-build/dev}")
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
[ "$runs" -ge 1 ] || { echo "RUNS must be at least 1" >&2; exit 2; }
fxconv=$build/tests/tools/fxconv
[ -x "$fxconv" ] || { echo "no $fxconv: build the dev preset first" >&2; exit 2; }
processors=$(nproc)
if [ "$#" -gt 0 ]; then
  cores=("$@")
else
  cores=()
  for n in 1 2 4 8 16 32 64; do [ "$n" -le "$processors" ] && cores+=("$n"); done
fi
for n in "${cores[@]}"; do
  [ "$n" -ge 1 ] && [ "$n" -le "$processors" ] || { echo "core count $n: 1 to $processors" >&2; exit 2; }
done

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
  rm -f "$txt.part" "$one"
fi

export SOURCE_DATE_EPOCH=0
pin() { echo "0-$(($1 - 1))"; }

# The same bytes on every core count.
first=""
for n in "${cores[@]}"; do
  taskset -c "$(pin "$n")" "$fxconv" "$txt" "$dir/scaling-$n.pdb" 2>/dev/null
  if [ -z "$first" ]; then
    first=$n
  elif ! cmp -s "$dir/scaling-$first.pdb" "$dir/scaling-$n.pdb"; then
    echo "the document written on $n cores differs from the one written on $first" >&2
    exit 1
  fi
done
echo "documents: the same bytes on ${cores[*]} cores"
rm -f "$dir"/scaling-*.pdb

# Whole processes, writing to /dev/null, timed by the shell itself.
declare -A wall
TIMEFORMAT='%R'
for ((i = 0; i < runs; i++)); do
  wall[gzip]+="$({ time taskset -c 0 gzip -6 -c "$txt" > /dev/null; } 2>&1) "
  for n in "${cores[@]}"; do
    wall[$n]+="$({ time taskset -c "$(pin "$n")" "$fxconv" "$txt" /dev/null 2>/dev/null; } 2>&1) "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
echo "load: $(uptime | sed 's/.*load average: //')"
g=$(echo "${wall[gzip]}" | median)
t1=$(echo "${wall[${cores[0]}]}" | median)
printf '%-6s %9s %9s %9s %9s\n' cores "wall (s)" "MB/s" "vs ${cores[0]}" "vs gzip"
points=""
for n in "${cores[@]}"; do
  t=$(echo "${wall[$n]}" | median)
  points+="$n $t "
  awk -v n="$n" -v t="$t" -v t1="$t1" -v g="$g" -v s="$size" \
    'BEGIN { printf "%-6s %9.3f %9.1f %8.2fx %8.2fx\n", n, t, s / t / 1e6, t1 / t, g / t }'
done
awk -v g="$g" -v s="$size" 'BEGIN { printf "%-6s %9.3f %9.1f   (gzip -6, one core)\n", "gzip", g, s / g / 1e6 }'

# t(N) = serial + parallel / N, least squares over the points.
echo "$points" | awk -v s="$size" -v m="$processors" '
  { for (i = 1; i < NF; i += 2) { x = 1 / $i; y = $(i + 1); k++; sx += x; sy += y; sxx += x * x; sxy += x * y } }
  END {
    if (k < 2 || k * sxx == sx * sx) { print "fit: needs two core counts or more"; exit }
    p = (k * sxy - sx * sy) / (k * sxx - sx * sx); a = (sy - p * sx) / k
    printf "fit: serial %.3f s, parallel %.3f s of one core (%.1f MB/s a core)\n", a, p, s / p / 1e6
    bound = "no bound seen"
    if (a > 0) bound = sprintf("%.1f MB/s", s / a / 1e6)
    printf "fit: %d cores %.1f MB/s, unlimited cores %s\n", m, s / (a + p / m) / 1e6, bound
    printf "fit: 400 MB/s on 8 cores needs serial + parallel / 8 <= %.3f s; here %.3f s\n", s / 400e6, a + p / 8
  }'
