# Shared by the benchmark scripts, which define say() and run_log first.

# Seconds a command takes, its output to $run_log; a failure ends the run.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$run_log" 2>&1 || { say "failed: $*"; tail -20 "$run_log" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
