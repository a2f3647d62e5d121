#!/usr/bin/env bash
# Times tarvik-cli against gbak where the database is behind a server:
#
#   remote source:  tarvik-cli clone host:SRC local   against
#                   gbak -b host:SRC stdout | gbak -c stdin local
#                   (and tarvik-cli pump host:SRC into a metadata-only copy)
#   remote dest:    tarvik-cli clone SRC host:DEST    against
#                   gbak -b SRC stdout | gbak -c stdin host:DEST
#
# once with a Firebird server on loopback and once (with --latency MS, MS > 0)
# with the server in a network namespace behind a link that delays each round
# trip by about MS milliseconds (bench/netdelay.sh). Runs alternate; every
# copy's row counts and content fingerprint must equal the source's.
#
# With --schema FILE it also times both copies of a schema-heavy database
# (bench/make-schema.sh), each clone checked by tarvik-cli verify against it.
#
# Usage: bench/network.sh SOURCE.fdb [--runs N] [--latency MS] [--cli PATH] [--work DIR]
#                         [--schema FILE]
# Prints "name value" lines (remote_source_clone_to_gbak_ratio, ...), each
# group led by the latency it was measured with; progress on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source_file=$(realpath "$1")
shift
runs=3
latency=0
cli=${TARVIK_BUILD_DIR:-$root/build}/src/cli/tarvik-cli
work=$root/out/bench/network
schema_file=
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --latency) latency=$2; shift 2 ;;
    --cli) cli=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --schema) schema_file=$(realpath "$2"); shift 2 ;;
    *) echo "Unknown argument: $1" >&2; exit 2 ;;
  esac
done
say() { echo "[network] $*" >&2; }
mkdir -p "$work"
work=$(cd "$work" && pwd)
server_dir=$work/server
export ISC_USER=SYSDBA

stop_all() {
  TARVIK_FBSERVER_ADDRESS=${address:-127.0.0.1} "$root/scripts/fbserver.sh" stop "$server_dir" \
    >/dev/null 2>&1 || true
  [[ "$latency" == 0 ]] || "$root/bench/netdelay.sh" down >/dev/null 2>&1 || true
  rm -f "$work"/*.fdb
}
trap stop_all EXIT

# The server: on loopback, or in the namespace behind the delayed link.
start_server() {
  if [[ "$latency" == 0 ]]; then
    address=127.0.0.1
    eval "$("$root/scripts/fbserver.sh" start "$server_dir")"
  else
    address=$("$root/bench/netdelay.sh" up "$latency")
    eval "$(TARVIK_FBSERVER_ADDRESS=$address "$root/bench/netdelay.sh" exec \
      "$root/scripts/fbserver.sh" start "$server_dir")"
  fi
  # For gbak and isql, which read it from the environment; never a command line.
  ISC_PASSWORD=$(head -1 "$TARVIK_TEST_PASSWORD_FILE")
  export ISC_PASSWORD
  say "server at $TARVIK_TEST_SERVER (latency $latency ms)"
}

# The same fingerprint as bench/run.sh's, of a database reached as $1.
fingerprint() {
  isql-fb -q -ch UTF8 "$1" <<'SQL' 2>&1 | tr -s ' \t' ' ' | sed '/^ *$/d'
SET HEADING OFF;
SELECT 'PRODUCTS', COUNT(*), SUM(MOD(HASH(ID || '|' || TITLE), 1000000007)),
  SUM(MOD(HASH(PICTURE), 1000000007)) FROM PRODUCTS;
SELECT 'CUSTOMERS', COUNT(*), SUM(MOD(HASH(ID || '|' || NAME || '|' || COALESCE(CODE, '~')), 1000000007)),
  SUM(MOD(HASH(NOTE), 1000000007)) FROM CUSTOMERS;
SELECT 'ORDERS', COUNT(*), SUM(MOD(HASH(ID || '|' || CUSTOMER_ID || '|' || COALESCE(STATUS, '~')), 1000000007)),
  SUM(MOD(HASH(REMARK), 1000000007)) FROM ORDERS;
SELECT 'ORDER_LINES', COUNT(*), SUM(MOD(HASH(ORDER_ID || '|' || LINE_NO || '|' || COALESCE(LABEL, '~')), 1000000007))
  FROM ORDER_LINES;
SELECT 'INDICES', COUNT(*) FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0
  AND COALESCE(RDB$INDEX_INACTIVE, 0) = 0;
SQL
}
expected=""
check() {
  local copy=$1 name=$2 actual
  actual=$(fingerprint "$copy")
  if [[ "$actual" != "$expected" ]]; then
    say "$name: the copy differs from its source"
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
  fi
}

run_log=$work/run.log
source "$root/bench/lib.sh"

start_server
remote() { echo "$TARVIK_TEST_SERVER:$1"; }
src_remote=$(remote "$work/source.fdb")
cp "$source_file" "$work/source.fdb"
expected=$(fingerprint "$src_remote")
local_copy=$work/copy.fdb
dest=$(remote "$work/dest.fdb")
"$cli" clone --quiet --metadata-only --replace "$src_remote" "$work/empty.fdb" >"$work/meta.log" 2>&1 ||
  { say "metadata-only clone failed"; tail "$work/meta.log" >&2; exit 1; }

gbak_rs=() clone_rs=() pump_rs=() gbak_rd=() clone_rd=()
for ((r = 1; r <= runs; ++r)); do
  rm -f "$local_copy"
  gbak_rs+=("$(seconds sh -c "gbak -b '$src_remote' stdout | gbak -c stdin '$local_copy'")")
  check "$local_copy" "gbak from the server"
  rm -f "$local_copy"
  clone_rs+=("$(seconds "$cli" clone --quiet "$src_remote" "$local_copy")")
  check "$local_copy" "clone from the server"
  rm -f "$local_copy"
  cp "$work/empty.fdb" "$local_copy"
  pump_rs+=("$(seconds "$cli" pump --quiet "$src_remote" "$local_copy")")
  check "$local_copy" "pump from the server"
  rm -f "$local_copy"
  say "run $r, remote source: gbak ${gbak_rs[-1]} s, clone ${clone_rs[-1]} s, pump ${pump_rs[-1]} s"

  # Onto the server: the source read locally (the original file, which the
  # server does not hold open), the copy made through the server.
  rm -f "$work/dest.fdb"
  gbak_rd+=("$(seconds sh -c "gbak -b '$source_file' stdout | gbak -c stdin '$dest'")")
  check "$dest" "gbak onto the server"
  rm -f "$work/dest.fdb"
  clone_rd+=("$(seconds "$cli" clone --quiet "$source_file" "$dest")")
  check "$dest" "clone onto the server"
  rm -f "$work/dest.fdb"
  say "run $r, remote dest: gbak ${gbak_rd[-1]} s, clone ${clone_rd[-1]} s"
done
echo "latency_ms $latency"
echo "cores $(nproc)"
echo "remote_source_gbak_median_s $(median "${gbak_rs[@]}")"
echo "remote_source_clone_median_s $(median "${clone_rs[@]}")"
echo "remote_source_pump_median_s $(median "${pump_rs[@]}")"
echo "remote_source_clone_to_gbak_ratio $(ratio "$(median "${clone_rs[@]}")" "$(median "${gbak_rs[@]}")")"
echo "remote_source_pump_to_clone_ratio $(ratio "$(median "${pump_rs[@]}")" "$(median "${clone_rs[@]}")")"
echo "remote_dest_gbak_median_s $(median "${gbak_rd[@]}")"
echo "remote_dest_clone_median_s $(median "${clone_rd[@]}")"
echo "remote_dest_clone_to_gbak_ratio $(ratio "$(median "${clone_rd[@]}")" "$(median "${gbak_rd[@]}")")"

[[ -n "$schema_file" ]] || exit 0
# The schema-heavy database both ways: its clone must equal it.
cp "$schema_file" "$work/schema.fdb"
schema_remote=$(remote "$work/schema.fdb")
verified() {
  "$cli" verify --quiet "$schema_file" "$1" >"$work/verify.log" 2>&1 ||
    { say "$2: the clone differs from its source"; head -20 "$work/verify.log" >&2; exit 1; }
}
gbak_ss=() clone_ss=() gbak_sd=() clone_sd=()
for ((r = 1; r <= runs; ++r)); do
  rm -f "$local_copy"
  gbak_ss+=("$(seconds sh -c "gbak -b '$schema_remote' stdout | gbak -c stdin '$local_copy'")")
  rm -f "$local_copy"
  clone_ss+=("$(seconds "$cli" clone --quiet "$schema_remote" "$local_copy")")
  verified "$local_copy" "schema clone from the server"
  rm -f "$local_copy" "$work/dest.fdb"
  gbak_sd+=("$(seconds sh -c "gbak -b '$schema_file' stdout | gbak -c stdin '$dest'")")
  rm -f "$work/dest.fdb"
  clone_sd+=("$(seconds "$cli" clone --quiet "$schema_file" "$dest")")
  verified "$dest" "schema clone onto the server"
  rm -f "$work/dest.fdb"
  say "run $r, schema: from the server gbak ${gbak_ss[-1]} s, clone ${clone_ss[-1]} s;" \
    "onto it gbak ${gbak_sd[-1]} s, clone ${clone_sd[-1]} s"
done
echo "remote_schema_source_gbak_median_s $(median "${gbak_ss[@]}")"
echo "remote_schema_source_clone_median_s $(median "${clone_ss[@]}")"
echo "remote_schema_source_clone_to_gbak_ratio $(ratio "$(median "${clone_ss[@]}")" "$(median "${gbak_ss[@]}")")"
echo "remote_schema_dest_gbak_median_s $(median "${gbak_sd[@]}")"
echo "remote_schema_dest_clone_median_s $(median "${clone_sd[@]}")"
echo "remote_schema_dest_clone_to_gbak_ratio $(ratio "$(median "${clone_sd[@]}")" "$(median "${gbak_sd[@]}")")"
