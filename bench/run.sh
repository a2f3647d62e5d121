#!/usr/bin/env bash
# Times tarvik-cli clone and pump against Firebird's own copy, the gbak pipe
# `gbak -b SRC stdout | gbak -c stdin COPY`, on a generated source database,
# in embedded mode. The runs alternate (gbak, clone, pump, gbak, ...), because
# the machine's speed drifts and only ratios of alternated runs mean much.
# Every copy is checked before its time counts: row counts and a content
# fingerprint of every table (and, for the full copies, the schema objects,
# the generator and the forced-writes setting) must equal the source's, and
# each clone is then timed through `tarvik-cli verify` against its source
# (which must find no difference).
# At the small scale it measures the clone's and gbak's restore's peak memory
# again (they must not grow with the data) and the clone with --failsafe.
#
# Usage: bench/run.sh [--rows N | --scale5m] [--small-rows N] [--runs N] [--data DIR] [--cli PATH]
#                     [--cores LIST] [--network] [--latency MS] [--schema] [--tables N]
#   --rows        rows of the main source database (default 1000000)
#   --scale5m     the same as --rows 5000000 (a source of about 1 GB, made
#                 once and kept; the copies need about three times that)
#   --small-rows  rows of the small one (default 100000)
#   --runs        timed runs of each tool (default 3)
#   --data        where the source databases are kept for later runs and the
#                 copies are made (default out/bench)
#   --cli         the tarvik-cli program (default: build/src/cli/tarvik-cli,
#                 or $TARVIK_BUILD_DIR/src/cli/tarvik-cli)
#   --cores       run every tool on these processors only (taskset -c LIST,
#                 e.g. 0-1 or 0-3); the figures then say how many
#   --network     also time the copies through a Firebird server
#                 (bench/network.sh): remote source and remote destination,
#                 on loopback and, with --latency MS, behind a link that adds
#                 about MS ms to each round trip (with --schema, the copies of
#                 the schema-heavy database of about 1,500 objects too)
#   --schema      also time schema-heavy databases (bench/schema.sh): about
#                 1,500 objects, and --tables N small tables with foreign keys
#                 (default 10000)
# Prints plain "name value" lines on standard output, ending with the ratio
# of the clone's median time to the gbak pipe's; progress goes to standard
# error. Exits with 1 when a copy is incomplete or a tool fails.
# The pump copies into a metadata-only clone left as `clone --metadata-only`
# makes it (forced writes on, as in the source), the way a user's database
# is; the pump's copy must then hold the source's rows and schema states and
# have its forced writes on again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rows=1000000
small=100000
runs=3
data=$root/out/bench
cli=${TARVIK_BUILD_DIR:-$root/build}/src/cli/tarvik-cli
cores=""
network=no
latency=0
schema=no
tables=10000

while [ $# -gt 0 ]; do
  case $1 in
    --rows) rows=$2; shift 2 ;;
    --scale5m) rows=5000000; shift ;;
    --small-rows) small=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --cli) cli=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --network) network=yes; shift ;;
    --latency) latency=$2; shift 2 ;;
    --schema) schema=yes; shift ;;
    --tables) tables=$2; shift 2 ;;
    *) echo "Unknown argument: $1" >&2; exit 2 ;;
  esac
done
for n in "$rows" "$small" "$runs"; do
  [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] || { echo "Not a positive number: $n" >&2; exit 2; }
done
[ -x "$cli" ] || { echo "No tarvik-cli at $cli; build it first (scripts/build.sh)." >&2; exit 1; }
for tool in gbak isql-fb /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "Missing $tool (scripts/setup.sh installs it)." >&2; exit 1; }
done

mkdir -p "$data/work"
data=$(cd "$data" && pwd)
# Room for the source (about 170 bytes a row, unless it is there already)
# and three copies of it at a time.
need_kb=$(( rows * 170 / 1024 * 3 ))
[ -f "$data/source-$rows.fdb" ] || need_kb=$(( need_kb + rows * 170 / 1024 ))
free_kb=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt "$need_kb" ]; then
  echo "Not enough free space under $data: $((free_kb / 1024)) MB free, about $((need_kb / 1024)) MB needed." >&2
  exit 1
fi
work=$data/work
trap 'rm -f "$work"/*.fdb "$work"/*.time "$work"/*.log "$work"/*.fingerprint' EXIT

say() { echo "[bench] $*" >&2; }

# Every timed tool runs on the chosen processors.
pin=()
[[ -z "$cores" ]] || pin=(taskset -c "$cores")
core_count=$(if [[ -n "$cores" ]]; then taskset -c "$cores" nproc; else nproc; fi)

# The source database of a scale, made once and kept while the generator
# script is unchanged.
source_db() {
  local path=$data/source-$1.fdb
  if [ ! -f "$path" ] || [ "$root/bench/make-source.sh" -nt "$path" ]; then
    say "creating the source database with $1 rows"
    "$root/bench/make-source.sh" "$path" "$1" >&2
  fi
  echo "$path"
}

# One line per table: name, row count and sums of row hashes; then, unless
# "rows" is given, the schema objects, the generator and the write mode.
fingerprint() {
  local what=${2:-all}
  {
    cat <<'SQL'
SET HEADING OFF;
SELECT 'PRODUCTS', COUNT(*),
  SUM(MOD(HASH(ID || '|' || TITLE || '|' || COALESCE(CAST(PRICE AS VARCHAR(20)), '~') || '|'
    || COALESCE(CAST(WEIGHT AS VARCHAR(30)), '~')), 1000000007)),
  SUM(MOD(HASH(PICTURE), 1000000007)), SUM(OCTET_LENGTH(PICTURE))
FROM PRODUCTS;
SELECT 'CUSTOMERS', COUNT(*),
  SUM(MOD(HASH(ID || '|' || NAME || '|' || COALESCE(CODE, '~') || '|'
    || COALESCE(CAST(CREATED AS VARCHAR(12)), '~') || '|'
    || COALESCE(CAST(BALANCE AS VARCHAR(20)), '~')), 1000000007)),
  SUM(MOD(HASH(NOTE), 1000000007)), SUM(OCTET_LENGTH(NOTE))
FROM CUSTOMERS;
SELECT 'ORDERS', COUNT(*),
  SUM(MOD(HASH(ID || '|' || CUSTOMER_ID || '|' || COALESCE(CAST(ORDERED_AT AS VARCHAR(30)), '~')
    || '|' || COALESCE(CAST(AMOUNT AS VARCHAR(24)), '~') || '|'
    || COALESCE(CAST(RATE AS VARCHAR(30)), '~') || '|' || COALESCE(STATUS, '~')), 1000000007)),
  SUM(MOD(HASH(REMARK), 1000000007)), SUM(OCTET_LENGTH(REMARK))
FROM ORDERS;
SELECT 'ORDER_LINES', COUNT(*),
  SUM(MOD(HASH(ORDER_ID || '|' || LINE_NO || '|' || PRODUCT_ID || '|'
    || COALESCE(CAST(QTY AS VARCHAR(12)), '~') || '|' || COALESCE(CAST(PRICE AS VARCHAR(20)), '~')
    || '|' || COALESCE(LABEL, '~')), 1000000007)), 0, 0
FROM ORDER_LINES;
SQL
    if [ "$what" = all ]; then
      cat <<'SQL'
SELECT 'INDICES', COUNT(*), SUM(RDB$SEGMENT_COUNT), SUM(COALESCE(RDB$INDEX_TYPE, 0)),
  SUM(COALESCE(RDB$UNIQUE_FLAG, 0))
FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND COALESCE(RDB$INDEX_INACTIVE, 0) = 0;
SELECT 'CONSTRAINTS', COUNT(*) FROM RDB$RELATION_CONSTRAINTS
WHERE RDB$RELATION_NAME NOT STARTING WITH 'RDB$' AND RDB$RELATION_NAME NOT STARTING WITH 'MON$';
SELECT 'TRIGGERS', COUNT(*) FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0;
SELECT 'GENERATOR', GEN_ID(GEN_ORDER_ID, 0) FROM RDB$DATABASE;
SELECT 'FORCED_WRITES', MON$FORCED_WRITES FROM MON$DATABASE;
SQL
    fi
  } | isql-fb -q -ch UTF8 "$1" 2>&1 | tr -s ' \t' ' ' | sed '/^ *$/d'
}

# Fails the benchmark when COPY doesn't hold what SOURCE holds.
check_copy() {
  local source=$1 copy=$2 name=$3 what=${4:-all}
  local expected actual
  # The source's side is read once per source and kind.
  local cached=$work/$(basename "$source").$what.fingerprint
  [ -s "$cached" ] || fingerprint "$source" "$what" >"$cached"
  expected=$(cat "$cached")
  actual=$(fingerprint "$copy" "$what")
  if [ "$(grep -cE '^(PRODUCTS|CUSTOMERS|ORDERS|ORDER_LINES) [0-9]' <<<"$expected")" != 4 ]; then
    say "$name: the source could not be read:"; echo "$expected" >&2; exit 1
  fi
  if [ "$expected" != "$actual" ]; then
    say "$name: the copy differs from its source"
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
  fi
}

# "seconds kilobytes" of a GNU time output file.
time_of() { awk 'NR == 1 { print $1 }' "$1"; }
rss_of() { awk 'NR == 1 { print $2 }' "$1"; }

# Runs one copy; prints "seconds peak_kilobytes" (gbak: and the restore's
# own peak).
run_gbak() {
  local source=$1 copy=$2
  rm -f "$copy"
  local start end
  start=$(date +%s.%N)
  "${pin[@]}" /usr/bin/time -f "%e %M" -o "$work/backup.time" gbak -b "$source" stdout \
    | "${pin[@]}" /usr/bin/time -f "%e %M" -o "$work/restore.time" gbak -c stdin "$copy"
  end=$(date +%s.%N)
  local peak
  peak=$(( $(rss_of "$work/backup.time") > $(rss_of "$work/restore.time")
           ? $(rss_of "$work/backup.time") : $(rss_of "$work/restore.time") ))
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') $peak $(rss_of "$work/restore.time")"
}

run_clone() {
  local source=$1 copy=$2
  shift 2
  rm -f "$copy"
  if ! "${pin[@]}" /usr/bin/time -f "%e %M" -o "$work/clone.time" \
      "$cli" clone --quiet "$@" "$source" "$copy" >"$work/clone.log" 2>&1; then
    say "clone failed:"; tail -20 "$work/clone.log" >&2; exit 1
  fi
  echo "$(time_of "$work/clone.time") $(rss_of "$work/clone.time")"
}

run_pump() {
  local source=$1 copy=$2 empty=$3
  rm -f "$copy"
  cp "$empty" "$copy"
  if ! "${pin[@]}" /usr/bin/time -f "%e %M" -o "$work/pump.time" \
      "$cli" pump --quiet "$source" "$copy" >"$work/pump.log" 2>&1; then
    say "pump failed:"; tail -20 "$work/pump.log" >&2; exit 1
  fi
  echo "$(time_of "$work/pump.time") $(rss_of "$work/pump.time")"
}

# Compares a clone with its source; a difference fails the benchmark.
run_verify() {
  local source=$1 copy=$2
  if ! "${pin[@]}" /usr/bin/time -f "%e %M" -o "$work/verify.time" \
      "$cli" verify --quiet "$source" "$copy" >"$work/verify.log" 2>&1; then
    say "verify failed or found a difference:"; tail -20 "$work/verify.log" >&2; exit 1
  fi
  echo "$(time_of "$work/verify.time") $(rss_of "$work/verify.time")"
}

# Minimum and median of the numbers given.
stat_min() { printf '%s\n' "$@" | sort -g | head -1; }
stat_median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
stat_max() { printf '%s\n' "$@" | sort -g | tail -1; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

big=$(source_db "$rows")
little=$(source_db "$small")
say "metadata-only clone for the pump"
"$cli" clone --quiet --metadata-only --replace "$big" "$data/work/empty.fdb" >"$work/meta.log" 2>&1 \
  || { say "metadata-only clone failed:"; tail -20 "$work/meta.log" >&2; exit 1; }
# Left as the clone made it: forced writes on, as in the source.

declare -A times rss
for tool in gbak clone verify pump; do times[$tool]=""; rss[$tool]=""; done
restore_rss=
for ((r = 1; r <= runs; ++r)); do
  for tool in gbak clone pump; do
    copy=$work/$tool.fdb
    case $tool in
      gbak) result=$(run_gbak "$big" "$copy") ;;
      clone) result=$(run_clone "$big" "$copy") ;;
      pump) result=$(run_pump "$big" "$copy" "$work/empty.fdb") ;;
    esac
    read -r seconds peak restore <<<"$result"
    say "run $r $tool: $seconds s, $(mb "$peak") MB"
    if [ "$tool" = gbak ]; then restore_rss+="$restore "; fi
    # The pump's copy too must have its indices active, its generator and
    # its forced writes as the source has them.
    check_copy "$big" "$copy" "$tool"
    # Each clone is compared with its source by tarvik-cli verify too.
    if [ "$tool" = clone ]; then
      read -r vseconds vpeak <<<"$(run_verify "$big" "$copy")"
      say "run $r verify: $vseconds s, $(mb "$vpeak") MB"
      times[verify]+="$vseconds "
      rss[verify]+="$vpeak "
    fi
    rm -f "$copy"
    times[$tool]+="$seconds "
    rss[$tool]+="$peak "
  done
done

# The small scale: the clone's and gbak's restore's peak memory, and the
# failsafe mode.
small_clone=() small_failsafe=() small_rss=() small_restore_rss=()
for ((r = 1; r <= runs; ++r)); do
  read -r seconds peak restore <<<"$(run_gbak "$little" "$work/small.fdb")"
  check_copy "$little" "$work/small.fdb" gbak
  small_restore_rss+=("$restore")
  read -r seconds peak <<<"$(run_clone "$little" "$work/small.fdb")"
  check_copy "$little" "$work/small.fdb" clone
  small_clone+=("$seconds"); small_rss+=("$peak")
  read -r seconds peak <<<"$(run_clone "$little" "$work/small.fdb" --failsafe)"
  check_copy "$little" "$work/small.fdb" "clone --failsafe"
  small_failsafe+=("$seconds")
  say "small run $r: clone ${small_clone[-1]} s, failsafe $seconds s"
done
rm -f "$work/small.fdb"

echo "cores $core_count"
echo "rows $rows"
echo "source_mb $(mb $(( $(stat -c %s "$big") / 1024 )))"
echo "runs $runs"
for tool in gbak clone verify pump; do
  read -ra t <<<"${times[$tool]}"
  read -ra m <<<"${rss[$tool]}"
  median=$(stat_median "${t[@]}")
  echo "${tool}_min_s $(stat_min "${t[@]}")"
  echo "${tool}_median_s $median"
  echo "${tool}_rows_per_s $(awk -v n="$rows" -v s="$median" 'BEGIN { printf "%d", n / s }')"
  echo "${tool}_peak_rss_mb $(mb "$(stat_max "${m[@]}")")"
done
big_rss=$(stat_max ${rss[clone]})
little_rss=$(stat_max "${small_rss[@]}")
echo "gbak_restore_peak_rss_mb $(mb "$(stat_max $restore_rss)")"
echo "small_rows $small"
echo "small_clone_peak_rss_mb $(mb "$little_rss")"
echo "small_gbak_restore_peak_rss_mb $(mb "$(stat_max "${small_restore_rss[@]}")")"
growth=$(awk -v a="$little_rss" -v b="$big_rss" 'BEGIN { printf "%.1f", (b - a) * 100 / a }')
echo "clone_memory_growth_pct $growth"
# Flat: the two peaks differ by less than 10 %.
echo "clone_memory_flat $(awk -v g="$growth" 'BEGIN { print (g < 10 && g > -10) ? "yes" : "no" }')"
fs=$(stat_median "${small_failsafe[@]}")
cl=$(stat_median "${small_clone[@]}")
echo "small_clone_median_s $cl"
echo "small_failsafe_median_s $fs"
echo "failsafe_ratio $(awk -v a="$fs" -v b="$cl" 'BEGIN { printf "%.2f", a / b }')"
echo "verify_to_clone_ratio $(awk -v a="$(stat_median ${times[verify]})" -v b="$(stat_median ${times[clone]})" 'BEGIN { printf "%.2f", a / b }')"
echo "pump_to_clone_ratio $(awk -v a="$(stat_median ${times[pump]})" -v b="$(stat_median ${times[clone]})" 'BEGIN { printf "%.2f", a / b }')"
echo "pump_to_gbak_ratio $(awk -v a="$(stat_median ${times[pump]})" -v b="$(stat_median ${times[gbak]})" 'BEGIN { printf "%.2f", a / b }')"
echo "clone_to_gbak_ratio $(awk -v a="$(stat_median ${times[clone]})" -v b="$(stat_median ${times[gbak]})" 'BEGIN { printf "%.2f", a / b }')"

if [ "$network" = yes ]; then
  # With --schema, the schema-heavy database goes through the server too.
  through=()
  if [ "$schema" = yes ]; then
    mixed=$data/schema-mixed.fdb
    if [ ! -f "$mixed" ] || [ "$root/bench/make-schema.sh" -nt "$mixed" ]; then
      "$root/bench/make-schema.sh" "$mixed" mixed >&2
    fi
    through=(--schema "$mixed")
  fi
  "${pin[@]}" "$root/bench/network.sh" "$big" --runs "$runs" --cli "$cli" --work "$data/network" \
    "${through[@]}"
  if [ "$latency" != 0 ]; then
    "${pin[@]}" "$root/bench/network.sh" "$big" --runs "$runs" --latency "$latency" --cli "$cli" \
      --work "$data/network" "${through[@]}"
  fi
fi
if [ "$schema" = yes ]; then
  "$root/bench/schema.sh" --runs "$runs" --tables "$tables" --cli "$cli" --data "$data" \
    ${cores:+--cores "$cores"}
fi
