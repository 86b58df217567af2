#!/usr/bin/env bash
# dirtree beside the tools a user would pick instead, on trees of several shapes: the bench tree
# (about 100,000 directories of mixed fan-out), one directory of 1,000,000 subdirectories, a
# random-shape tree (each new directory's parent at random, most among the last 2,000 made), the
# bench shape at 1,000,000, the random tree behind a file system that adds a delay to every
# directory open, read and lookup (FUSE, as a network share), and the bench tree on a cold ext4
# disk. Each shape runs, in interleaved rounds: dirtree, its walk without helpers
# (DIRTREE_READ_AHEAD=0), a one-thread floor of the same duty (bench/dirtree_floor.c), a floor
# that reads the same directories with a thread a processor in no order and writes nothing
# (bench/dirtree_parallel_floor.c: what the device and the kernel allow),
# `fdfind -I -t d` with its default threads and `find -xdev` with dot-names pruned; then the same
# under `taskset -c 0,1`. Medians of seconds and peak memory, and dirtree's ratios; with CHART set,
# also a chart of the same medians (gnuplot, SVG): each tool's time as a multiple of dirtree's;
# with BEFORE set to another build's dirtree, that one too in every round, to compare a change.
#
# Usage: bench/dirtree.sh [build/bin/dirtree]   (as root; SHAPES, ROUNDS, DIRECTORIES,
#   SLOW_DIRECTORIES, SLOW_DELAY in microseconds, SLOW_LIMIT in seconds per run, CHART a file,
#   BEFORE another dirtree)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dirtree=$(realpath "${1:-$here/../build/bin/dirtree}")
shapes=${SHAPES:-"bench wide random million slow cold"}
rounds=${ROUNDS:-5}
size=${DIRECTORIES:-100000}
slowSize=${SLOW_DIRECTORIES:-20000}
slowDelay=${SLOW_DELAY:-1000}
slowLimit=${SLOW_LIMIT:-120}
chart=${CHART:+$(realpath -m "$CHART")}
before=${BEFORE:+$(realpath "$BEFORE")}

if [ -z "${IN_PRIVATE_NAMESPACE:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "bench/dirtree.sh: run as root (tmpfs, FUSE and a loop device are mounted)" >&2; exit 2; }
  exec unshare -m env IN_PRIVATE_NAMESPACE=1 SHAPES="$shapes" ROUNDS="$rounds" DIRECTORIES="$size" \
    SLOW_DIRECTORIES="$slowSize" SLOW_DELAY="$slowDelay" SLOW_LIMIT="$slowLimit" CHART="$chart" \
    BEFORE="$before" bash "$0" "$dirtree"
fi

work=$(mktemp -d)
trap 'cd /; umount -l "$work/slow" "$work/drive" "$work/cold" 2>/dev/null || true; rm -rf "$work"' EXIT
cc -O2 -o "$work/floor" "$here/dirtree_floor.c"
cc -O2 -o "$work/timed" "$here/timed.c"
cc -O2 -pthread -o "$work/parallel_floor" "$here/dirtree_parallel_floor.c"
fdfind=$(command -v fdfind || command -v fd || true)
if [ -n "$chart" ] && ! command -v gnuplot >/dev/null; then
  echo "bench/dirtree.sh: CHART needs gnuplot (Debian: gnuplot-nox)" >&2
  exit 2
fi

# make_bench_tree COUNT: COUNT directories below the current one, each a child of an earlier one
# picked at random (so the fan-out is mixed), none deeper than 12; about one in forty is a
# dot-directory below the fourth level, and there is one file for every two directories.
make_bench_tree() {
  awk -v n="$1" 'BEGIN {
    srand(42); paths[0] = "."; depth[0] = 0; count = 1
    while (count <= n) {
      parent = int(rand() * count)
      if (depth[parent] >= 12) continue
      name = (depth[parent] >= 4 && rand() < 0.025 ? "." : "") "d" count
      paths[count] = paths[parent] "/" name; depth[count] = depth[parent] + 1
      print paths[count] > "dirs"
      if (count % 2 == 0) print paths[count] "/file" count > "files"
      count++
    }
  }'
  xargs -a dirs mkdir
  xargs -a files touch
  rm dirs files
}

# make_random_tree COUNT: each new directory's parent at random, nine times in ten among the last
# 2,000 made, else among all; deep and narrow where the bench tree is broad.
make_random_tree() {
  awk -v n="$1" 'BEGIN {
    srand(7); paths[0] = "."; count = 1
    while (count <= n) {
      if (rand() < 0.9 && count > 2000) parent = count - 1 - int(rand() * 2000)
      else parent = int(rand() * count)
      paths[count] = paths[parent] "/r" count
      if (length(paths[count]) > 240) continue
      print paths[count] > "dirs"
      count++
    }
  }'
  xargs -a dirs mkdir
  rm dirs
}

make_wide_tree() { mkdir w && (cd w && seq -f "d%g" 1 "$1" | xargs mkdir); }

# measure LABEL COMMAND...: one run, its seconds (to the microsecond: hundredths are a fifth of a
# quick run) and peak KiB appended to the label's results.
# A run that passes SLOW_LIMIT is stopped; its time is then estimated from how far it listed.
measure() {
  local label=$1
  shift
  local started ended status=0
  started=$(date +%s.%N)
  timeout "$limit" "$work/timed" "$work/time" "$@" > "$work/out.txt" 2>/dev/null || status=$?
  ended=$(date +%s.%N)
  local seconds kb
  if [ "$status" = 124 ]; then
    local listed
    listed=$(wc -l < "$work/out.txt")
    seconds=$(awk -v e="$ended" -v s="$started" -v l="$listed" -v t="$expected" 'BEGIN { printf "%.2f", (e - s) * t / (l > 0 ? l : 1) }')
    kb=0
    echo "$seconds $kb estimated" >> "$work/results/$label"
  else
    read -r seconds kb < "$work/time"
    echo "$seconds $kb" >> "$work/results/$label"
  fi
}

median() { # LABEL FIELD
  sort -n -k"$2" "$work/results/$1" | awk -v f="$2" '{ v[NR] = $f } END { printf "%s", v[int((NR + 1) / 2)] }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) b = 0.005; printf "%.2f", a / b }'; }

# peers SHAPE [PIN]: every tool on the tree in the current directory, interleaved over the rounds.
peers() {
  local shape=$1 pin=${2:-} prefix=""
  [ -n "$pin" ] && prefix="taskset -c $pin"
  rm -rf "$work/results"
  mkdir -p "$work/results"
  [ -n "${expected:-}" ] || expected=$(find . -xdev -name '.?*' -prune -o -type d -print | wc -l)
  for _ in $(seq "$rounds"); do
    if [ -n "${before_each_run:-}" ]; then eval "$before_each_run"; fi
    measure dirtree $prefix "$dirtree" /dev/stdout
    if [ -n "$before" ]; then
      if [ -n "${before_each_run:-}" ]; then eval "$before_each_run"; fi
      measure before $prefix "$before" /dev/stdout
    fi
    if [ -n "${before_each_run:-}" ]; then eval "$before_each_run"; fi
    measure alone $prefix env DIRTREE_READ_AHEAD=0 "$dirtree" /dev/stdout
    if [ -n "${before_each_run:-}" ]; then eval "$before_each_run"; fi
    measure floor $prefix "$work/floor" /dev/stdout
    if [ -n "${before_each_run:-}" ]; then eval "$before_each_run"; fi
    measure parallel $prefix "$work/parallel_floor"
    if [ -n "$fdfind" ]; then
      if [ -n "${before_each_run:-}" ]; then eval "$before_each_run"; fi
      measure fdfind $prefix "$fdfind" -I -t d .
    fi
    if [ -n "${before_each_run:-}" ]; then eval "$before_each_run"; fi
    measure find $prefix find . -xdev -name '.?*' -prune -o -type d -print
  done
  echo "$shape${pin:+, taskset -c $pin} ($expected directories listed; medians of $rounds rounds):"
  local ours
  ours=$(median dirtree 1)
  # A row of the chart: the shape's short name, then fdfind's and find's time over dirtree's.
  local peer
  printf '"%s%s"' "${chartName:-$shape}" "${pin:+\\n(two cores)}" >> "$work/chart.dat"
  for peer in fdfind find; do
    if [ -f "$work/results/$peer" ]; then
      printf ' %s' "$(ratio "$(median "$peer" 1)" "$ours")" >> "$work/chart.dat"
    else
      printf ' NaN' >> "$work/chart.dat"
    fi
  done
  echo >> "$work/chart.dat"
  for tool in dirtree before alone floor parallel fdfind find; do
    [ -f "$work/results/$tool" ] || continue
    local name=$tool
    case $tool in
      before) name="dirtree before (BEFORE)" ;;
      alone) name="dirtree, walk without helpers" ;;
      floor) name="floor (one thread)" ;;
      parallel) name="floor (threads, no order)" ;;
      fdfind) name="fdfind -I -t d" ;;
      find) name="find -xdev" ;;
    esac
    local note=""
    grep -q estimated "$work/results/$tool" && note=" (estimated from its progress)"
    printf '  %-32s %8.3f s %9s KiB   dirtree / it: %s%s\n' "$name" "$(median "$tool" 1)" "$(median "$tool" 2)" \
      "$(ratio "$ours" "$(median "$tool" 1)")" "$note"
  done
}

both() { # SHAPE: all cores, then two
  peers "$1"
  if [ "$(nproc)" -gt 2 ]; then peers "$1" 0,1; fi
  expected=""
}

mkdir -p "$work/drive"
limit=3600
for shape in $shapes; do
  case $shape in
    bench | wide | random | million)
      mount -t tmpfs -o size=8g,nr_inodes=0 tmpfs "$work/drive"
      cd "$work/drive"
      case $shape in
        bench) chartName="bench tree"; make_bench_tree "$size"; both "the bench tree, warm (tmpfs)" ;;
        wide) chartName="one wide directory"; make_wide_tree 1000000; both "one directory of 1,000,000 subdirectories (tmpfs)" ;;
        random) chartName="random shape"; make_random_tree "$size"; both "$size directories of random shape (tmpfs)" ;;
        million) chartName="bench shape, 1,000,000"; make_bench_tree 1000000; both "1,000,000 directories in the bench tree's shape (tmpfs)" ;;
      esac
      cd "$work"
      umount "$work/drive"
      ;;
    slow)
      command -v pkg-config >/dev/null && pkg-config --exists fuse3 || { echo "slow: libfuse3 is not installed (Debian: libfuse3-dev, fuse3)"; continue; }
      cc -O2 "$here/slowfs.c" $(pkg-config --cflags --libs fuse3) -o "$work/slowfs"
      mount -t tmpfs -o size=2g tmpfs "$work/drive"
      (cd "$work/drive" && make_random_tree "$slowSize")
      expected=$(cd "$work/drive" && find . -xdev -name '.?*' -prune -o -type d -print | wc -l)
      mkdir -p "$work/slow"
      "$work/slowfs" "$work/drive" "$work/slow" "$slowDelay" 2>/dev/null &
      until mountpoint -q "$work/slow"; do sleep 0.1; done
      cd "$work/slow"
      limit=$slowLimit
      chartName="slow file system"
      both "$slowSize directories of random shape, each directory open, read and lookup $slowDelay us slower (FUSE)"
      limit=3600
      expected=""
      cd "$work"
      fusermount3 -u "$work/slow"
      umount "$work/drive"
      ;;
    cold)
      command -v losetup >/dev/null && [ -w /proc/sys/vm/drop_caches ] || { echo "cold: needs losetup and /proc/sys/vm/drop_caches"; continue; }
      image="$work/tree.ext4"
      truncate -s 3G "$image"
      mkfs.ext4 -q -F "$image"
      mkdir -p "$work/cold"
      mount -o loop "$image" "$work/cold"
      (cd "$work/cold" && make_bench_tree "$size")
      umount "$work/cold"
      loop=$(losetup --direct-io=on -f --show "$image")
      mount "$loop" "$work/cold"
      cd "$work/cold"
      before_each_run="sync; echo 3 > /proc/sys/vm/drop_caches"
      chartName="ext4, cold"
      both "the bench tree on ext4, cold (a loop device, the caches dropped before every run)"
      before_each_run=""
      cd "$work"
      umount "$work/cold"
      losetup -d "$loop"
      rm -f "$image"
      ;;
  esac
done

# The chart: for each shape, dirtree's, fdfind's and find's time as a multiple of dirtree's (so
# dirtree's bar is 1, and a bar above it is a tool slower than dirtree), on a log scale.
if [ -n "$chart" ] && [ -s "$work/chart.dat" ]; then
  gnuplot <<EOT
set terminal svg size 960,480 dynamic font "sans,12" background "white"
set output "$chart"
set title "Time taken, as a multiple of dirtree's (medians of $rounds rounds, $(nproc) cores)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set yrange [0.2:*]
set grid ytics
set ytics (0.2, 0.5, 1, 2, 5, 10, 20, 50, 100)
set xtics rotate by -30 left noenhanced
set key top left
set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 1 lc rgb "black"
set bmargin 8
plot "$work/chart.dat" using (1):xtic(1) title "dirtree" lc rgb "#55a868", \
     "" using 2 title "fdfind -I -t d" lc rgb "#4c72b0", \
     "" using 3 title "find -xdev" lc rgb "#dd8452"
EOT
  # The figures it was drawn from, beside it.
  cp "$work/chart.dat" "${chart%.*}.dat"
  echo "the chart: $chart"
fi
