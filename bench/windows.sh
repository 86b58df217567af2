#!/usr/bin/env bash
# The Windows build under Wine beside the Linux build, on the Linux benchmarks' cases: linemerge
# on files of 1,000,000 lines, dirtree on a tree of about 100,000 directories on a drive letter
# of its own. Wine is not Windows: the ratio shows a slow path in the Windows layer, no more.
# The write calls that reach Linux per pass are counted too: one WriteFile should be one write.
# Usage: bench/windows.sh [build] [build-windows]   (LINES_PER_FILE, DIRECTORIES and RUNS change it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$(realpath "${1:-$here/../build}")/bin
windows=$(realpath "${2:-$here/../build-windows}")
work=$(mktemp -d)
prefix=$windows/wine-prefix
wine=("$here/../cmake/wine-run" "$prefix")
drive=$prefix/dosdevices/b:
trap 'rm -rf "$work"; rm -f "$drive"' EXIT
source "$here/common.sh"

lines=${LINES_PER_FILE:-1000000}
echo "making 2 files of $lines lines and one of 300-character lines"
for file in 1 2; do make_lines "$lines" "$file" > "$work/f$file.txt"; done
make_wide_lines "$lines" > "$work/w1.txt"
cd "$work"
"${wine[@]}" cmd /c exit  # the prefix and the server, before anything is timed

# writes COMMAND...: the write calls that the command and its children make to out*.txt.
writes() { strace -f -qq -y -e trace=write -o "$work/strace" "$@" > /dev/null 2>&1 || true
           grep -cE 'write\([0-9]+<[^>]*/out[^/>]*\.txt>' "$work/strace" || true; }

compare() {
  local name=$1
  shift
  echo "$name:"
  measure "Linux" "$linux/linemerge" out.txt "$@"
  local native=$seconds
  measure "Windows under Wine" "${wine[@]}" "$windows/bin/linemerge.exe" out-windows.txt "$@"
  local emulated=$seconds
  cmp -s out.txt out-windows.txt || echo "  (the two outputs differ!)"
  echo "  Windows under Wine / Linux:      $(ratio "$emulated" "$native")"
  if command -v strace > /dev/null; then
    local small=() item
    for item in "$@"; do
      case $item in
        *.txt) head -n 1000 "$item" > "small-$item"; small+=("small-$item") ;;
        *) small+=("$item") ;;
      esac
    done
    echo "  write calls for 1000 passes: Linux $(writes "$linux/linemerge" out.txt "${small[@]}")," \
         "Windows under Wine $(writes "${wine[@]}" "$windows/bin/linemerge.exe" out-windows.txt "${small[@]}")"
  fi
}

compare "2 files, a @t b @n" f1.txt @t f2.txt @n
compare "2 files, one of 300-character lines" f1.txt @t w1.txt @n

# dirtree: the tree on a tmpfs of its own (mounted as root; Wine must see it, so it is not
# made in a private namespace), the drive B: for Wine.
if [ "$(id -u)" != 0 ]; then
  echo "dirtree: not measured (the tree's tmpfs needs root)"
  exit 0
fi
directories=${DIRECTORIES:-100000}
echo "making a tree of about $directories directories"
mkdir drive
mount -t tmpfs -o size=2g tmpfs drive
trap 'cd /; umount "$work/drive" 2>/dev/null; rm -rf "$work"; rm -f "$drive"' EXIT
(cd drive && awk -v n="$directories" 'BEGIN { for (i = 0; i < n; i++) printf "d%02d/e%03d/f%d\n", i % 50, int(i / 50) % 40, i }' | xargs mkdir -p)
ln -sfn "$work/drive" "$drive"
listing="Z:$(echo "$work" | tr / '\\')\\list-windows.txt"
cd drive
echo "dirtree:"
measure "Linux, its walk without helpers" sh -c "DIRTREE_READ_AHEAD=0 '$linux/dirtree' '$work/list-linux.txt' 2>/dev/null"
native=$seconds
measure "Linux, with helpers" sh -c "'$linux/dirtree' '$work/list-linux.txt' 2>/dev/null"
helpers=$seconds
measure "Windows under Wine" sh -c "'${wine[0]}' '${wine[1]}' '$windows/bin/dirtree.exe' '$listing' 2>/dev/null"
emulated=$seconds
cmp -s <(sed 's/^B:/C:/' "$work/list-windows.txt" | sort) <(sort "$work/list-linux.txt") || echo "  (the two listings hold different directories!)"
echo "  Windows under Wine / Linux walk:    $(ratio "$emulated" "$native")"
echo "  Windows under Wine / Linux helpers: $(ratio "$emulated" "$helpers")"
