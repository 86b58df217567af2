# Shared by the benchmark scripts: timing with peak memory, best of a few runs.

runs=${RUNS:-3}

# measure LABEL COMMAND...: runs the command $runs times, keeps the fastest, and sets
# seconds and kilobytes (its peak resident memory). $before_each_run, when set, is run before
# every run (to drop the caches).
measure() {
  local label=$1
  shift
  local best="" memory="" elapsed kb
  for _ in $(seq "$runs"); do
    if [ -n "${before_each_run:-}" ]; then eval "$before_each_run"; fi
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" || { echo "$label failed" >&2; return 1; }
    read -r elapsed kb < "$work/time"
    if [ -z "$best" ] || awk -v a="$elapsed" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$elapsed
      memory=$kb
    fi
  done
  seconds=$best
  kilobytes=$memory
  printf '  %-34s %8.2f s %9d KiB\n' "$label" "$seconds" "$kilobytes"
}

# ratio A B: A / B with two decimals
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) b = 0.005; printf "%.2f", a / b }'; }

# make_lines COUNT SEED: COUNT numbered CR LF lines of 5 to 120 characters, the same for a seed.
make_lines() {
  awk -v n="$1" -v f="$2" 'BEGIN { srand(f); s = "abcdefghijklmnopqrstuvwxyz0123456789"
    while (length(s) < 120) s = s s
    for (i = 1; i <= n; i++) printf "%d %s\r\n", i, substr(s, 1, 5 + int(rand() * 110)) }'
}

# make_wide_lines COUNT: COUNT CR LF lines of 300 characters.
make_wide_lines() {
  awk -v n="$1" 'BEGIN { s = sprintf("%300s", ""); gsub(/ /, "w", s); for (i = 1; i <= n; i++) printf "%s\r\n", s }'
}
