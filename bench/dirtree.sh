#!/usr/bin/env bash
# dirtree against find (and tree and fdfind where installed) on the same tree of about 100,000
# directories, built on a private tmpfs in a mount namespace of its own. Output to a file.
# Usage: bench/dirtree.sh [build/bin/dirtree]   (DIRECTORIES and RUNS change the size and runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dirtree=$(realpath "${1:-$here/../build/bin/dirtree}")
if [ -z "${IN_PRIVATE_NAMESPACE:-}" ]; then
  exec unshare -rm env IN_PRIVATE_NAMESPACE=1 bash "$0" "$dirtree"
fi
work=$(mktemp -d)
trap 'umount "$work/drive" 2>/dev/null; rm -rf "$work"' EXIT
source "$here/common.sh"

# make_tree COUNT: COUNT directories below the current one, each a child of an earlier one
# picked at random (so the fan-out is mixed), none deeper than 12; about one in forty is a
# dot-directory below the fourth level, and there is one file for every two directories.
make_tree() {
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

measure_tree() {
  local size=$1
  mkdir -p "$work/drive"
  mount -t tmpfs -o size=2g tmpfs "$work/drive"
  cd "$work/drive"
  make_tree "$size"
  echo "$size directories:"
  measure "dirtree" sh -c "\"$dirtree\" listing.txt 2>/dev/null"
  local ours=$seconds ourMemory=$kilobytes
  echo "  lines listed: $(wc -l < listing.txt)"
  measure "find -xdev -type d, dots pruned" sh -c "find . -xdev -name '.?*' -prune -o -type d -print > find.txt"
  echo "  lines listed: $(wc -l < find.txt)"
  echo "  dirtree / find:                  $(ratio "$ours" "$seconds")"
  if command -v tree >/dev/null; then
    measure "tree -d" sh -c "tree -d -n --noreport . > tree.txt"
    echo "  dirtree / tree -d:               $(ratio "$ours" "$seconds")"
  fi
  if command -v fdfind >/dev/null; then
    measure "fdfind -t d -j 1" sh -c "fdfind --no-ignore -t d -j 1 . > fd.txt"
    echo "  dirtree / fdfind -j 1:           $(ratio "$ours" "$seconds")"
  fi
  memory=$ourMemory
  cd "$work"
  umount "$work/drive"
}

measure_tree "${DIRECTORIES:-100000}"
whole=$memory
measure_tree $(( ${DIRECTORIES:-100000} / 10 ))
echo "peak memory of dirtree, whole tree / a tenth: $(ratio "$whole" "$memory")"
