#!/usr/bin/env bash
# Times tarvik-cli clone against the gbak pipe on schema-heavy databases
# (bench/make-schema.sh), embedded: one of about 1,500 objects and one of N
# small tables with foreign keys. Runs alternate; every clone is compared
# with its source by tarvik-cli verify and must equal it; gbak's copy must
# hold as many objects.
#
# Usage: bench/schema.sh [--runs N] [--tables N] [--cli PATH] [--data DIR] [--cores LIST]
#   --tables   tables of the second database (default 10000; 0 leaves it out)
#   --cores    run both tools on these processors only (taskset -c LIST)
# Prints "name value" lines; progress on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
tables=10000
cli=${TARVIK_BUILD_DIR:-$root/build}/src/cli/tarvik-cli
data=$root/out/bench
cores=""
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --tables) tables=$2; shift 2 ;;
    --cli) cli=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    *) echo "Unknown argument: $1" >&2; exit 2 ;;
  esac
done
say() { echo "[schema] $*" >&2; }
mkdir -p "$data/work"
work=$data/work
trap 'rm -f "$work"/schema-copy.fdb' EXIT
pin=()
[[ -z "$cores" ]] || pin=(taskset -c "$cores")

run_log=$work/schema-run.log
source "$root/bench/lib.sh"
objects() {
  isql-fb -q "$1" <<'SQL' | tr -s ' \n' ' '
SET HEADING OFF;
SELECT (SELECT COUNT(*) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0)
  + (SELECT COUNT(*) FROM RDB$PROCEDURES) + (SELECT COUNT(*) FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0)
  + (SELECT COUNT(*) FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0)
  + (SELECT COUNT(*) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0)
  + (SELECT COUNT(*) FROM RDB$FIELDS WHERE RDB$FIELD_NAME NOT STARTING WITH 'RDB$' AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0)
  FROM RDB$DATABASE;
SQL
}

measure() {
  local name=$1 source=$2 copy=$work/schema-copy.fdb
  local expected gbak=() clone=()
  expected=$(objects "$source")
  for ((r = 1; r <= runs; ++r)); do
    rm -f "$copy"
    gbak+=("$(seconds "${pin[@]}" sh -c "gbak -b '$source' stdout | gbak -c stdin '$copy'")")
    [[ "$(objects "$copy")" == "$expected" ]] || { say "$name: gbak's copy lacks objects"; exit 1; }
    rm -f "$copy"
    clone+=("$(seconds "${pin[@]}" "$cli" clone --quiet "$source" "$copy")")
    "$cli" verify --quiet "$source" "$copy" >"$work/schema-verify.log" 2>&1 ||
      { say "$name: the clone differs from its source:"; head -20 "$work/schema-verify.log" >&2; exit 1; }
    say "$name run $r: gbak ${gbak[-1]} s, clone ${clone[-1]} s"
  done
  rm -f "$copy"
  echo "${name}_objects $(echo $expected)"
  echo "${name}_gbak_median_s $(median "${gbak[@]}")"
  echo "${name}_clone_median_s $(median "${clone[@]}")"
  echo "${name}_clone_to_gbak_ratio $(ratio "$(median "${clone[@]}")" "$(median "${gbak[@]}")")"
}

mixed=$data/schema-mixed.fdb
if [ ! -f "$mixed" ] || [ "$root/bench/make-schema.sh" -nt "$mixed" ]; then
  say "creating the mixed schema"
  "$root/bench/make-schema.sh" "$mixed" mixed >&2
fi
echo "cores ${cores:-all}"
measure schema_mixed "$mixed"
if [ "$tables" -gt 0 ]; then
  many=$data/schema-tables-$tables.fdb
  if [ ! -f "$many" ] || [ "$root/bench/make-schema.sh" -nt "$many" ]; then
    say "creating $tables tables"
    "$root/bench/make-schema.sh" "$many" tables "$tables" >&2
  fi
  measure "schema_tables_$tables" "$many"
fi
