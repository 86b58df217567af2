#!/usr/bin/env bash
# linemerge against paste, on the same files of 1,000,000 lines each, output to a file. paste
# buffers its output; linemerge hands every pass to the system at once, as `stdbuf -oL paste`
# does, so that is the fair comparison. Usage: bench/linemerge.sh [build/bin/linemerge]
# (LINES_PER_FILE and RUNS change the size and the number of runs.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linemerge=$(realpath "${1:-$here/../build/bin/linemerge}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/common.sh"

lines=${LINES_PER_FILE:-1000000}
echo "making 10 files of $lines lines (CR LF line ends), and 10 with short lines"
for file in $(seq 1 10); do
  awk -v n="$lines" -v f="$file" 'BEGIN { for (i = 1; i <= n; i++) printf "%d-%d %s\r\n", f, i, substr("abcdefghijklmnopqrstuvwxyz", 1, (i * f) % 27) }' > "$work/f$file.txt"
  awk -v n="$lines" 'BEGIN { for (i = 1; i <= n; i++) printf "%d\r\n", (i * 7919) % 1000000 }' > "$work/s$file.txt"
done
cd "$work"

# compare COUNT PREFIX: COUNT files named PREFIX1.txt and on.
compare() {
  local count=$1 prefix=$2
  local files=() items=()
  for file in $(seq 1 "$count"); do files+=("$prefix$file.txt"); done
  # Two files as "a @t b @n"; ten files fill all ten sources, so their lines run together
  # with nothing between them and no line end.
  if [ "$count" -eq 2 ]; then items=("${files[0]}" @t "${files[1]}" @n); else items=("${files[@]}"); fi
  echo "$count files, $(($(wc -c < "${files[0]}") / lines)) bytes a line:"
  measure "linemerge" "$linemerge" out.txt "${items[@]}"
  local ours=$seconds ourMemory=$kilobytes
  measure "paste" sh -c 'paste "$@" > out-paste.txt' sh "${files[@]}"
  local paste=$seconds
  measure "stdbuf -oL paste" sh -c 'stdbuf -oL paste "$@" > out-paste.txt' sh "${files[@]}"
  local lineBuffered=$seconds
  echo "  linemerge / paste:               $(ratio "$ours" "$paste")"
  echo "  linemerge / stdbuf -oL paste:    $(ratio "$ours" "$lineBuffered")"
  # Memory must not grow with the input: the same merge over a tenth of each file.
  for file in "${files[@]}"; do head -n $((lines / 10)) "$file" > "small-$file"; done
  local small=()
  for item in "${items[@]}"; do
    case $item in *.txt) small+=("small-$item") ;; *) small+=("$item") ;; esac
  done
  measure "linemerge, a tenth of the input" "$linemerge" out.txt "${small[@]}"
  echo "  peak memory, whole / tenth:      $(ratio "$ourMemory" "$kilobytes")"
}

compare 2 f
# A pass of more than 128 bytes fills the stream's buffer once before its flush: two writes
# where paste makes one. The short lines keep every pass within one buffer.
compare 10 f
compare 10 s
