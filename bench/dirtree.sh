#!/usr/bin/env bash
# dirtree beside the tools a user would pick instead, on the same tree of about 100,000
# directories: warm, on a private tmpfs in a mount namespace of its own, and cold, on an ext4
# image on a loop device dropped from the caches before every run (as root only). Beside them:
# dirtree's walk without read-ahead (DIRTREE_READ_AHEAD=0, the walk of one thread) and a floor
# program with the same duty (bench/dirtree_floor.c). Output to a file.
# Usage: bench/dirtree.sh [build/bin/dirtree]   (DIRECTORIES, RUNS; TENFOLD=0 skips the tree ten
# times the size, COLD=0 the cold disk)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dirtree=$(realpath "${1:-$here/../build/bin/dirtree}")
work=$(mktemp -d)
trap 'umount "$work/drive" 2>/dev/null; rm -rf "$work"' EXIT
source "$here/common.sh"
cc -O2 -o "$work/floor" "$here/dirtree_floor.c"
size=${DIRECTORIES:-100000}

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

# peers LABEL: every tool on the tree in the current directory; sets ours and ourMemory.
peers() {
  echo "$1:"
  measure "dirtree ($(nproc) processors)" sh -c "'$dirtree' '$work/listing.txt' 2>/dev/null"
  ours=$seconds ourMemory=$kilobytes
  echo "  lines listed: $(wc -l < "$work/listing.txt")"
  measure "dirtree, one walk, no read-ahead" sh -c "DIRTREE_READ_AHEAD=0 '$dirtree' '$work/listing.txt' 2>/dev/null"
  local single=$seconds
  measure "floor (one thread)" "$work/floor" "$work/floor.txt"
  local floor=$seconds
  cmp -s "$work/listing.txt" "$work/floor.txt" || echo "  (floor and dirtree differ!)"
  measure "find -xdev -type d, dots pruned" sh -c "find . -xdev -name '.?*' -prune -o -type d -print > $work/find.txt"
  local find=$seconds
  echo "  dirtree / one walk:              $(ratio "$ours" "$single")"
  echo "  dirtree / floor:                 $(ratio "$ours" "$floor")"
  echo "  dirtree / find:                  $(ratio "$ours" "$find")"
  if command -v fdfind >/dev/null; then
    measure "fdfind -t d (default threads)" sh -c "fdfind --no-ignore -t d . > $work/fd.txt"
    echo "  dirtree / fdfind:                $(ratio "$ours" "$seconds")"
    measure "fdfind -t d -j 1" sh -c "fdfind --no-ignore -t d -j 1 . > $work/fd.txt"
    echo "  dirtree / fdfind -j 1:           $(ratio "$ours" "$seconds")"
  fi
  if command -v tree >/dev/null; then
    measure "tree -d" sh -c "tree -d -n --noreport . > $work/tree.txt"
    echo "  dirtree / tree -d:               $(ratio "$ours" "$seconds")"
  fi
}

warm() {
  mkdir -p "$work/drive"
  mount -t tmpfs -o size=4g tmpfs "$work/drive"
  cd "$work/drive"
  make_tree "$1"
  peers "$1 directories, warm (tmpfs)"
  local whole=$ourMemory
  if [ "$1" = "$size" ]; then
    measure "taskset -c 0 dirtree" sh -c "taskset -c 0 '$dirtree' '$work/listing.txt' 2>/dev/null"
    local one=$seconds
    measure "taskset -c 0, no read-ahead" sh -c "DIRTREE_READ_AHEAD=0 taskset -c 0 '$dirtree' '$work/listing.txt' 2>/dev/null"
    echo "  one processor, dirtree / the walk without read-ahead: $(ratio "$one" "$seconds")"
  fi
  cd "$work"
  umount "$work/drive"
  memory=$whole
}

cold() {
  local image="$work/tree.ext4" mountPoint="$work/cold"
  truncate -s 3G "$image"
  mkfs.ext4 -q -F "$image"
  mkdir -p "$mountPoint"
  mount -o loop "$image" "$mountPoint"
  (cd "$mountPoint" && make_tree "$size")
  umount "$mountPoint"
  loop=$(losetup --direct-io=on -f --show "$image")
  mount "$loop" "$mountPoint"
  cd "$mountPoint"
  before_each_run="sync; echo 3 > /proc/sys/vm/drop_caches"
  peers "$size directories, cold (ext4 on a loop device, caches dropped before each run)"
  before_each_run=""
  cd "$work"
  umount "$mountPoint"
  losetup -d "$loop"
  rm -f "$image"
}

if [ -z "${IN_PRIVATE_NAMESPACE:-}" ]; then
  if [ "${COLD:-1}" != 0 ] && [ "$(id -u)" = 0 ] && command -v losetup >/dev/null && [ -w /proc/sys/vm/drop_caches ]; then
    cold
  fi
  cd /
  rm -rf "$work"
  exec unshare -rm env IN_PRIVATE_NAMESPACE=1 DIRECTORIES="$size" RUNS="$runs" TENFOLD="${TENFOLD:-1}" bash "$here/dirtree.sh" "$dirtree"
fi
warm "$size"
tenth=$memory
if [ "${TENFOLD:-1}" != 0 ]; then
  warm $((size * 10))
  echo "peak memory of dirtree, ten times the tree / the tree: $(ratio "$memory" "$tenth")"
fi
