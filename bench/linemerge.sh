#!/usr/bin/env bash
# linemerge beside a floor program of the same duty (bench/linemerge_floor.c: large reads, one
# write per pass), line-buffered paste (one write per line, as linemerge's flush per pass
# asks) and plain paste (block-buffered), on files of 1,000,000 lines of 5 to 120 characters,
# output to a file. linemerge and the floor read CR LF files; paste reads LF copies. Times are
# the best of RUNS; linemerge / floor is also given as the median of PAIRS paired runs.
# Usage: bench/linemerge.sh [build/bin/linemerge]   (LINES_PER_FILE, RUNS and PAIRS change the size)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linemerge=$(realpath "${1:-$here/../build/bin/linemerge}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/common.sh"
cc -O2 -o "$work/floor" "$here/linemerge_floor.c"

lines=${LINES_PER_FILE:-1000000}
echo "making 5 files of $lines lines of 5 to 120 characters and one of 300-character lines"
for file in $(seq 1 5); do make_lines "$lines" "$file" > "$work/f$file.txt"; done
make_wide_lines "$lines" > "$work/w1.txt"
cd "$work"
for file in f*.txt w1.txt; do tr -d '\r' < "$file" > "lf-$file"; head -n $((lines / 10)) "$file" > "small-$file"; done

# paired A B: runs the commands A and B (each a shell command line) in turn, $pairs times each,
# and prints the median of the ratios A / B pair by pair: a figure that holds when the machine's
# speed drifts between runs, as a best of a few does not.
pairs=${PAIRS:-15}
paired() {
  local start middle end
  for _ in $(seq "$pairs"); do
    start=$EPOCHREALTIME
    sh -c "$1"
    middle=$EPOCHREALTIME
    sh -c "$2"
    end=$EPOCHREALTIME
    awk -v s="$start" -v m="$middle" -v e="$end" 'BEGIN { printf "%.6f\n", (m - s) / (e - m) }'
  done | sort -n | awk '{ r[NR] = $1 } END { printf "%.3f", r[int((NR + 1) / 2)] }'
}

# writes COMMAND...: the number of write calls the command makes.
writes() { strace -f -qq -c -e trace=write -o "$work/strace" "$@" > /dev/null 2>&1; awk '$NF == "write" { print $4 }' "$work/strace"; }

# compare NAME ITEM...: the items are linemerge's sources; the files among them are pasted.
compare() {
  local name=$1
  shift
  local files=() lf=() small=()
  for item in "$@"; do
    case $item in
      *.txt) files+=("$item"); lf+=("lf-$item"); small+=("small-$item") ;;
      *) small+=("$item") ;;
    esac
  done
  echo "$name:"
  measure "linemerge" "$linemerge" out.txt "$@"
  local ours=$seconds ourMemory=$kilobytes
  measure "floor" "$work/floor" out-floor.txt "$@"
  local floor=$seconds
  cmp -s out.txt out-floor.txt || echo "  (floor and linemerge differ!)"
  measure "stdbuf -oL paste" sh -c 'stdbuf -oL paste "$@" > out-paste.txt' sh "${lf[@]}"
  local lineBuffered=$seconds
  measure "paste" sh -c 'paste "$@" > out-paste.txt' sh "${lf[@]}"
  local paste=$seconds
  measure "linemerge, a tenth of the input" "$linemerge" out.txt "${small[@]}"
  echo "  linemerge / floor:               $(ratio "$ours" "$floor")"
  local quoted
  quoted=$(printf ' %q' "$@")
  echo "  linemerge / floor, $pairs pairs:     $(paired "$(printf %q "$linemerge") out.txt$quoted" "$(printf %q "$work/floor") out-floor.txt$quoted")"
  echo "  linemerge / stdbuf -oL paste:    $(ratio "$ours" "$lineBuffered")"
  echo "  linemerge / paste:               $(ratio "$ours" "$paste")"
  echo "  peak memory, whole / tenth:      $(ratio "$ourMemory" "$kilobytes")"
  if command -v strace > /dev/null; then
    echo "  write calls: linemerge $(writes "$linemerge" out.txt "$@"), floor $(writes "$work/floor" out-floor.txt "$@")," \
         "stdbuf -oL paste $(writes sh -c 'stdbuf -oL paste "$@" > out-paste.txt' sh "${lf[@]}")," \
         "paste $(writes sh -c 'paste "$@" > out-paste.txt' sh "${lf[@]}")"
  fi
}

compare "2 files, a @t b @n" f1.txt @t f2.txt @n
compare "5 files, @t between, @n (10 sources)" f1.txt @t f2.txt @t f3.txt @t f4.txt @t f5.txt @n
compare "2 files, one of 300-character lines" f1.txt @t w1.txt @n
