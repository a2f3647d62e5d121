#!/usr/bin/env bash
# Compares what `tarvik-cli clone` makes of small databases with their
# source, next to what gbak's backup and restore makes of them. See README.md.
#
#   run.sh [--keep] [--jobs N] [CASE...]
#
# CASE is a file name from cases/, with or without .sql, or just its number;
# without any, every case runs. --keep leaves the databases, images and
# diffs in the work folder it names. The user comes from ISC_USER (SYSDBA
# when unset), a password only from ISC_PASSWORD. tarvik-cli is $TARVIK_CLI,
# or build/src/cli/tarvik-cli of this tree.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export ISC_USER="${ISC_USER:-SYSDBA}"
export LC_ALL=C
isql="${ISQL:-isql-fb}"
gbak="${GBAK:-gbak}"
gfix="${GFIX:-gfix}"
diff_lines="${FIDELITY_DIFF_LINES:-80}"

# Server-generated names, the file name in the CREATE DATABASE comment and
# the script names in isql's errors, none of which a copy has to share.
normalise() {
  sed -E \
    -e "s#^/\\* CREATE DATABASE '[^']*'#/* CREATE DATABASE 'DB'#" \
    -e 's#^(At line [0-9]+ in file ).*#\1SCRIPT#' \
    -e 's/\b(INTEG_|RDB\$PRIMARY|RDB\$FOREIGN|RDB\$INDEX_|RDB\$|SQL\$|CHECK_)[0-9]+\b/\1n/g'
}

# isql -x of a database, normalised and cut into statements (each with the
# comments before it), sorted: isql lists views, checks and some other
# objects in the order of numbers the server chose, which a copy needn't
# share. COMMIT, SET TERM and SET AUTODDL lines only frame the statements.
extract() {
  "$isql" -x -ch UTF8 "$1" 2>&1 | normalise | awk '
    { sub(/[ \t\r]+$/, "") }
    /^SET TERM \^ ;$/ { term = "^"; next }
    /^SET TERM ; \^$/ { term = ";"; next }
    /^(COMMIT WORK;|SET AUTODDL (ON|OFF);)$/ { next }
    statement == "" && $0 == "" { next }
    {
      statement = statement $0 "\n"
      if (substr($0, length($0)) == (term == "" ? ";" : term) && $0 !~ /^\/\*.*\*\/$/) {
        printf "%s\n%c", statement, 0
        statement = ""
      }
    }
    END { if (statement != "") printf "%s\n%c", statement, 0 }' |
    sort -z | tr -d '\0'
}

# Columns, array bounds and generators of the user tables of a database, as
# tab-separated lines C (table, column, type, dimensions, computed), D
# (table, column, lower, upper) and G (generator).
catalog() {
  cat >"$1.catalog.sql" <<'EOF'
set heading off;
select 'C' || ascii_char(9) || trim(r.rdb$relation_name) || ascii_char(9) || trim(rf.rdb$field_name)
  || ascii_char(9) || f.rdb$field_type || ascii_char(9) || coalesce(f.rdb$dimensions, 0)
  || ascii_char(9) || iif(f.rdb$computed_blr is null, 0, 1)
  from rdb$relations r
  join rdb$relation_fields rf on rf.rdb$relation_name = r.rdb$relation_name
  join rdb$fields f on f.rdb$field_name = rf.rdb$field_source
  where coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is null
  order by r.rdb$relation_name, rf.rdb$field_position, rf.rdb$field_name;
select 'D' || ascii_char(9) || trim(rf.rdb$relation_name) || ascii_char(9) || trim(rf.rdb$field_name)
  || ascii_char(9) || d.rdb$lower_bound || ascii_char(9) || d.rdb$upper_bound
  from rdb$relation_fields rf
  join rdb$field_dimensions d on d.rdb$field_name = rf.rdb$field_source
  join rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name
  where coalesce(r.rdb$system_flag, 0) = 0
  order by rf.rdb$relation_name, rf.rdb$field_name, d.rdb$dimension;
select 'G' || ascii_char(9) || trim(rdb$generator_name) from rdb$generators
  where coalesce(rdb$system_flag, 0) = 0 order by rdb$generator_name;
EOF
  "$isql" -q -b -ch UTF8 -i "$1.catalog.sql" "$1" | sed -e 's/[[:space:]]*$//' -e '/^$/d'
}

# What isql -x leaves out, one line each with an S before it: index
# states, trigger positions, generator settings, character set defaults and
# comments, the database's character set, dialect and page size.
readonly states_sql="set heading off;
select 'S ' || 'index ' || trim(rdb\$index_name) || ' on ' || trim(rdb\$relation_name)
  || ' unique ' || coalesce(rdb\$unique_flag, 0) || ' descending ' || coalesce(rdb\$index_type, 0)
  || ' inactive ' || coalesce(rdb\$index_inactive, 0) || ' segments ' || coalesce(rdb\$segment_count, 0)
  from rdb\$indices where coalesce(rdb\$system_flag, 0) = 0;
select 'S ' || 'trigger ' || trim(rdb\$trigger_name) || ' on ' || coalesce(trim(rdb\$relation_name), '-')
  || ' type ' || rdb\$trigger_type || ' position ' || coalesce(rdb\$trigger_sequence, 0)
  || ' inactive ' || coalesce(rdb\$trigger_inactive, 0)
  from rdb\$triggers where coalesce(rdb\$system_flag, 0) = 0;
select 'S ' || 'generator ' || trim(rdb\$generator_name) || ' start ' || coalesce(rdb\$initial_value, 0)
  || ' step ' || coalesce(rdb\$generator_increment, 1)
  from rdb\$generators where coalesce(rdb\$system_flag, 0) = 0;
select 'S ' || 'character set ' || trim(rdb\$character_set_name) || ' default collation '
  || trim(rdb\$default_collate_name) || ' comment '
  || coalesce(cast(rdb\$description as varchar(1000)), '-')
  from rdb\$character_sets
  where rdb\$description is not null or trim(rdb\$default_collate_name) <> trim(rdb\$character_set_name);
select 'S ' || 'database character set ' || coalesce(trim(rdb\$character_set_name), '-')
  || ' dialect ' || mon\$sql_dialect || ' page size ' || mon\$page_size
  from rdb\$database cross join mon\$database;
select 'S ' || 'collation ' || trim(c.rdb\$collation_name) || ' id ' || c.rdb\$collation_id
  || ' of ' || trim(s.rdb\$character_set_name)
  from rdb\$collations c join rdb\$character_sets s on s.rdb\$character_set_id = c.rdb\$character_set_id
  where coalesce(c.rdb\$system_flag, 0) = 0;
select 'S ' || 'database linger ' || coalesce(rdb\$linger, 0) || ' sweep interval '
  || mon\$sweep_interval || ' reserve space ' || mon\$reserve_space || ' read only '
  || mon\$read_only || ' forced writes ' || mon\$forced_writes
  from rdb\$database cross join mon\$database;
select 'S ' || 'owner ' || trim(kind) || ' ' || trim(name) || ' ' || coalesce(trim(owner), '-') from (
  select iif(rdb\$view_blr is null, 'table', 'view') kind, rdb\$relation_name name,
    rdb\$owner_name owner from rdb\$relations where coalesce(rdb\$system_flag, 0) = 0
  union all select 'procedure', rdb\$procedure_name, rdb\$owner_name from rdb\$procedures
    where coalesce(rdb\$system_flag, 0) = 0 and rdb\$package_name is null
  union all select 'function', rdb\$function_name, rdb\$owner_name from rdb\$functions
    where coalesce(rdb\$system_flag, 0) = 0 and rdb\$package_name is null
  union all select 'package', rdb\$package_name, rdb\$owner_name from rdb\$packages
    where coalesce(rdb\$system_flag, 0) = 0
  union all select 'sequence', rdb\$generator_name, rdb\$owner_name from rdb\$generators
    where coalesce(rdb\$system_flag, 0) = 0
  union all select 'exception', rdb\$exception_name, rdb\$owner_name from rdb\$exceptions
    where coalesce(rdb\$system_flag, 0) = 0
  union all select 'domain', rdb\$field_name, rdb\$owner_name from rdb\$fields
    where coalesce(rdb\$system_flag, 0) = 0 and rdb\$field_name not starting with 'RDB\$'
  union all select 'collation', rdb\$collation_name, rdb\$owner_name from rdb\$collations
    where coalesce(rdb\$system_flag, 0) = 0
  union all select 'role', rdb\$role_name, rdb\$owner_name from rdb\$roles
    where coalesce(rdb\$system_flag, 0) = 0
  union all select 'character set', rdb\$character_set_name, rdb\$owner_name
    from rdb\$character_sets where rdb\$owner_name is not null);
"

sql_string() { printf '%s' "${1//\'/\'\'}"; }
# A name as the image's queries write it: quoted, but bare in a dialect 1
# database, which has no quoted names.
sql_name() {
  if [ "${source_dialect:-3}" = 1 ]; then printf '%s' "$1"; else printf '"%s"' "${1//\"/\"\"}"; fi
}

# From the lines of `catalog`, a script that lists the rows of every user
# table, each column that is not computed (blobs as their length and hash,
# arrays element by element), ordered by all of them; then the value of
# every generator.
rows_sql() {
  local meta="$1" tab=$'\t' kind table field a b c
  declare -A bounds=()
  while IFS="$tab" read -r kind table field a b; do
    [ "$kind" = D ] && bounds["$table$tab$field"]+="$a:$b "
  done <<<"$meta"

  local current="" exprs=()
  flush_table() {
    [ -n "$current" ] || return 0
    local order="" i
    echo "select '$(sql_string "$current")' as table_name from rdb\$database;"
    if [ ${#exprs[@]} -eq 0 ]; then
      echo "select count(*) from $(sql_name "$current");"
    else
      for ((i = 1; i <= ${#exprs[@]}; i++)); do order+="${order:+, }$i"; done
      echo "select $(IFS=,; echo "${exprs[*]}") from $(sql_name "$current") order by $order;"
    fi
  }
  echo "set list on;"
  while IFS="$tab" read -r kind table field a b c; do
    case "$kind" in
      C)
        if [ "$table" != "$current" ]; then flush_table; current="$table"; exprs=(); fi
        [ "$c" = 0 ] || continue
        local col
        col="$(sql_name "$field")"
        if [ "$b" != 0 ]; then
          local combos=("") dim i combo next
          for dim in ${bounds["$table$tab$field"]:-}; do
            next=()
            for combo in "${combos[@]}"; do
              for ((i = ${dim%:*}; i <= ${dim#*:}; i++)); do next+=("${combo:+$combo,}$i"); done
            done
            combos=("${next[@]}")
          done
          for combo in "${combos[@]}"; do exprs+=("$col[$combo]"); done
        elif [ "$a" = 261 ]; then
          exprs+=("octet_length($col)" "hash($col)")
        else
          exprs+=("$col")
        fi
        ;;
      G)
        flush_table; current=""
        echo "select '$(sql_string "$table")' as generator_name," \
          "gen_id($(sql_name "$table"), 0) as generator_value from rdb\$database;"
        ;;
    esac
  done <<<"$meta"
  flush_table
}

# Everything compared of one database: its schema, its states, its rows and
# generator values; errors of the queries are part of it. `rows_script` is
# made from the source, so that a table or column the copy lacks shows.
image() {
  local db="$1" rows_script="$2" out
  echo "-- schema (isql -x, statements sorted)"
  extract "$db"
  # From a file: isql mangles non-ASCII text it reads from standard input.
  printf '%s\n%s\n' "$states_sql" "$rows_script" >"$db.image.sql"
  out="$("$isql" -q -ch UTF8 -i "$db.image.sql" "$db" 2>&1 |
    sed -e 's/[[:space:]]*$//' -e '/^$/d' | normalise)" || true
  echo "-- states"
  grep '^S ' <<<"$out" | sort || true
  echo "-- rows and generator values"
  grep -v '^S ' <<<"$out" || true
  # The blobs' structure (their segments), from a tool of the caller's.
  if [ -n "${TARVIK_BLOB_STRUCTURE:-}" ]; then
    echo "-- blob structure"
    "$TARVIK_BLOB_STRUCTURE" "$db" 2>&1 | normalise || true
  fi
}

# Runs one case in its own folder under $2 and writes there `verdict`
# (PASS, FAIL, FAIL silent, ERROR) and `report`.
run_case() {
  local name="$1" dir="$2/$1" cli="$3"
  local src="$dir/source.fdb" ref="$dir/gbak.fdb" cln="$dir/clone.fdb" report="$dir/report"
  mkdir -p "$dir"
  : >"$report"
  error() { echo "$*" >>"$report"; echo ERROR >"$dir/verdict"; }

  # The first line may choose the source: "-- source: charset WIN1252
  # dialect 1 sweep 0 no_reserve read_only".
  local charset=UTF8 sweep="" no_reserve=0 read_only=0 word
  source_dialect=3
  local words=()
  read -r -a words < <(sed -n '1s/^-- source://p' "$here/cases/$name.sql")  || true
  for ((word = 0; word < ${#words[@]}; word++)); do
    case "${words[$word]}" in
      charset) charset="${words[$((word + 1))]}"; word=$((word + 1)) ;;
      dialect) source_dialect="${words[$((word + 1))]}"; word=$((word + 1)) ;;
      sweep) sweep="${words[$((word + 1))]}"; word=$((word + 1)) ;;
      no_reserve) no_reserve=1 ;;
      read_only) read_only=1 ;;
      *) error "unknown word in the case's source line: ${words[$word]}"; return 0 ;;
    esac
  done
  # @SOURCE@ stands for the source's file, for a CONNECT as another user.
  # What follows a line "-- image:" is not run on the source but added to
  # the queries of each image.
  sed -e "s#@SOURCE@#$src#g" -e '/^-- image:/,$d' "$here/cases/$name.sql" >"$dir/case.sql"
  sed -n '/^-- image:/,$p' "$here/cases/$name.sql" | sed 1d >"$dir/extra.sql"
  printf "create database '%s' page_size 8192 default character set %s;\ninput '%s';\n" \
    "$src" "$charset" "$dir/case.sql" >"$dir/create.sql"
  if ! "$isql" -q -b -ch UTF8 -sql_dialect "$source_dialect" -i "$dir/create.sql" \
      >"$dir/case.out" 2>&1; then
    error "the case script failed:"; sed 's/^/  /' "$dir/case.out" >>"$report"; return 0
  fi
  if ! {
    if [ -n "$sweep" ]; then "$gfix" -housekeeping "$sweep" "$src"; fi &&
      if [ "$no_reserve" = 1 ]; then "$gfix" -use full "$src"; fi &&
      if [ "$read_only" = 1 ]; then "$gfix" -mode read_only "$src"; fi
  } >"$dir/gfix.out" 2>&1; then
    error "setting up the source with gfix failed:"; sed 's/^/  /' "$dir/gfix.out" >>"$report"
    return 0
  fi

  local gbak_ok=1
  if ! { "$gbak" -b -g "$src" "$dir/source.fbk" && "$gbak" -c "$dir/source.fbk" "$ref"; } \
      >"$dir/gbak.out" 2>&1; then
    gbak_ok=0
  fi

  local rc=0
  # --keep-partial: a clone that stops is still compared, to show how far it got.
  "$cli" clone --keep-partial "$src" "$cln" >"$dir/clone.log" 2>&1 || rc=$?

  local meta
  if ! meta="$(catalog "$src" 2>"$dir/catalog.err")"; then
    error "reading the source's catalog failed:"; cat "$dir/catalog.err" >>"$report"; return 0
  fi
  { rows_sql "$meta"; cat "$dir/extra.sql"; } >"$dir/rows.sql"
  image "$src" "$(cat "$dir/rows.sql")" >"$dir/source.txt"
  if grep -q -e '^Statement failed' -e '^Use CONNECT or CREATE DATABASE' "$dir/source.txt"; then
    error "reading the source failed:"; grep -A4 '^Statement failed' "$dir/source.txt" >>"$report"
    return 0
  fi

  if [ "$gbak_ok" = 1 ]; then
    image "$ref" "$(cat "$dir/rows.sql")" >"$dir/gbak.txt"
    # The lines in which gbak's copy differs from the source are left out of
    # the comparison: those gbak lost, and those it added.
    comm -23 <(sort "$dir/source.txt") <(sort "$dir/gbak.txt") | sort -u >"$dir/gbak.lost"
    comm -13 <(sort "$dir/source.txt") <(sort "$dir/gbak.txt") | sort -u >"$dir/gbak.added"
  else
    echo "note: gbak could not copy this case; the clone is compared with the source alone" >>"$report"
    tail -n 5 "$dir/gbak.out" | sed 's/^/  /' >>"$report"
    : >"$dir/gbak.lost"
    : >"$dir/gbak.added"
  fi
  if [ -s "$dir/gbak.lost" ] || [ -s "$dir/gbak.added" ]; then
    echo "note: gbak's copy differs from the source in $(cat "$dir/gbak.lost" "$dir/gbak.added" | wc -l) lines, left out of the comparison:" >>"$report"
    { sed 's/^/  - /' "$dir/gbak.lost"; sed 's/^/  + /' "$dir/gbak.added"; } | head -n 20 >>"$report"
  fi

  local verdict=PASS
  if [ ! -s "$cln" ]; then
    verdict=FAIL
    echo "tarvik-cli clone exited $rc and left no clone" >>"$report"
  else
    image "$cln" "$(cat "$dir/rows.sql")" >"$dir/clone.txt"
    cat "$dir/gbak.lost" "$dir/gbak.added" >"$dir/unstable"
    grep -vxF -f "$dir/unstable" "$dir/source.txt" >"$dir/source.cmp" || true
    grep -vxF -f "$dir/unstable" "$dir/clone.txt" >"$dir/clone.cmp" || true
    if ! diff -u --label source --label clone "$dir/source.cmp" "$dir/clone.cmp" >"$dir/diff"; then
      if [ "$rc" = 0 ]; then
        verdict="FAIL silent"
        echo "silent: tarvik-cli clone exited 0, but the clone differs from the source:" >>"$report"
      else
        verdict=FAIL
        echo "tarvik-cli clone exited $rc; the clone differs from the source:" >>"$report"
      fi
      head -n "$diff_lines" "$dir/diff" | sed 's/^/  /' >>"$report"
      local total
      total="$(wc -l <"$dir/diff")"
      [ "$total" -le "$diff_lines" ] || echo "  ... ($total diff lines in all)" >>"$report"
    elif [ "$rc" != 0 ]; then
      verdict=FAIL
      echo "tarvik-cli clone exited $rc although the clone equals the source" >>"$report"
    fi
  fi
  if [ "$rc" != 0 ]; then
    echo "clone log, failures:" >>"$report"
    grep -i -A3 -e fail -e error "$dir/clone.log" | head -n 30 | sed 's/^/  /' >>"$report" || true
  fi
  echo "$verdict" >"$dir/verdict"
}

if [ "${1:-}" = --one ]; then
  # What breaks the harness itself lands in the case's `stderr`.
  mkdir -p "$3/$2"
  exec 2>"$3/$2/stderr"
  run_case "$2" "$3" "$4"
  exit 0
fi

keep=0
jobs="${FIDELITY_JOBS:-2}"
selected=()
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --jobs) jobs="$2"; shift ;;
    -h | --help) sed -n '2,11p' "$0"; exit 0 ;;
    *) selected+=("$1") ;;
  esac
  shift
done

cli="${TARVIK_CLI:-$here/../../build/src/cli/tarvik-cli}"
if [ ! -x "$cli" ]; then
  echo "tarvik-cli not found at $cli (build it or set TARVIK_CLI)" >&2
  exit 2
fi
cli="$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")"
for tool in "$isql" "$gbak" "$gfix"; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 2; }
done

cases=()
if [ ${#selected[@]} -eq 0 ]; then
  for f in "$here"/cases/*.sql; do cases+=("$(basename "$f" .sql)"); done
else
  for s in "${selected[@]}"; do
    s="$(basename "$s" .sql)"
    found=""
    for m in "$here/cases/$s.sql" "$here/cases/$s"_*.sql; do
      if [ -f "$m" ]; then found="$(basename "$m" .sql)"; break; fi
    done
    [ -n "$found" ] || { echo "no case $s in $here/cases" >&2; exit 2; }
    cases+=("$found")
  done
fi

# known_gaps.txt: a case name and a reason a line; # starts a comment.
declare -A gaps=()
while read -r gap _; do
  case "$gap" in '' | '#'*) continue ;; esac
  [ -f "$here/cases/$gap.sql" ] || { echo "known_gaps.txt names no case: $gap" >&2; exit 2; }
  gaps["$gap"]=1
done <"$here/known_gaps.txt"

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-fidelity.XXXXXX")"
if [ "$keep" = 0 ]; then
  trap 'rm -rf -- "$work"' EXIT
else
  echo "keeping the databases, images and diffs in $work"
fi

printf '%s\n' "${cases[@]}" |
  xargs -P "$jobs" -I{} bash "$here/run.sh" --one {} "$work" "$cli" || true

pass=0 fail=0 xfail=0 xpass=0 errors=0
for name in "${cases[@]}"; do
  verdict="$(cat "$work/$name/verdict" 2>/dev/null || echo ERROR)"
  known="${gaps[$name]:-}"
  case "$verdict" in
    PASS)
      if [ -n "$known" ]; then
        verdict=XPASS; xpass=$((xpass + 1))
        echo "listed in known_gaps.txt, but passes now: take it off the list" >>"$work/$name/report"
      else
        pass=$((pass + 1))
      fi
      ;;
    FAIL*)
      if [ -n "$known" ]; then
        verdict="X$verdict"; xfail=$((xfail + 1))
      else
        fail=$((fail + 1))
      fi
      ;;
    *)
      verdict=ERROR; errors=$((errors + 1))
      if [ -s "$work/$name/stderr" ]; then
        tail -n 20 "$work/$name/stderr" >>"$work/$name/report"
      fi
      ;;
  esac
  echo "$verdict $name"
  if [ -s "$work/$name/report" ]; then
    if [ "$verdict" != PASS ] || [ -n "${FIDELITY_VERBOSE:-}" ]; then
      sed 's/^/  /' "$work/$name/report"
    else
      grep '^note:' "$work/$name/report" | sed 's/^/  /' || true
    fi
  fi
done

bad=$((fail + xpass + errors))
echo "fidelity: ${#cases[@]} cases, $pass pass, $bad fail" \
  "($xfail known gaps failing as expected, $xpass known gaps passing, $errors errors)"
[ "$bad" -eq 0 ]
