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
# made in a private namespace), the drive B: for Wine; at two sizes, with and without helpers on
# both hosts.
if [ "$(id -u)" != 0 ]; then
  echo "dirtree: not measured (the tree's tmpfs needs root)"
  exit 0
fi
mkdir drive
mount -t tmpfs -o size=2g tmpfs drive
trap 'cd /; umount "$work/drive" 2>/dev/null; rm -rf "$work"; rm -f "$drive"' EXIT
ln -sfn "$work/drive" "$drive"
listing="Z:$(echo "$work" | tr / '\\')\\list-windows.txt"
for directories in ${DIRECTORIES:-20000 100000}; do
  rm -rf drive/*
  (cd drive && awk -v n="$directories" 'BEGIN { for (i = 0; i < n; i++) printf "d%02d/e%03d/f%d\n", i % 50, int(i / 50) % 40, i }' | xargs mkdir -p)
  count=$(find drive -type d | wc -l)
  cd drive
  echo "dirtree, $count directories:"
  measure "Linux, its walk without helpers" sh -c "DIRTREE_READ_AHEAD=0 '$linux/dirtree' '$work/list-linux.txt' 2>/dev/null"
  native=$seconds
  measure "Linux, with helpers" sh -c "'$linux/dirtree' '$work/list-linux.txt' 2>/dev/null"
  measure "Windows under Wine, its walk without helpers" \
    sh -c "DIRTREE_READ_AHEAD=0 '${wine[0]}' '${wine[1]}' '$windows/bin/dirtree.exe' '$listing' 2>/dev/null"
  alone=$seconds
  measure "Windows under Wine, with helpers" sh -c "'${wine[0]}' '${wine[1]}' '$windows/bin/dirtree.exe' '$listing' 2>/dev/null"
  helped=$seconds
  cmp -s <(sed 's/^B:/C:/' "$work/list-windows.txt" | sort) <(sort "$work/list-linux.txt") || echo "  (the two listings hold different directories!)"
  echo "  Windows under Wine, with helpers / its walk without: $(ratio "$helped" "$alone")"
  echo "  Windows under Wine, its walk without helpers / Linux's: $(ratio "$alone" "$native")"
  cd "$work"
done

# The Win32 calls that reach the system for each directory, counted with Wine's relay log on a
# small tree (the log slows Wine down a hundredfold).
if [ -n "${COUNT_CALLS:-1}" ]; then
  rm -rf drive/*
  (cd drive && seq -f "d%g" 1 200 | xargs mkdir)
  cd drive
  DIRTREE_READ_AHEAD=0 WINEDEBUG=+relay "${wine[@]}" "$windows/bin/dirtree.exe" "$listing" > /dev/null 2> "$work/relay.txt" || true
  echo "Win32 calls for 201 directories, without helpers:"
  for call in FindFirstFileExW FindNextFileW FindClose; do
    printf '  %-20s %s\n' "$call" "$(grep -c "Call KERNEL32.$call(" "$work/relay.txt" || true)"
  done
  cd "$work"
fi
