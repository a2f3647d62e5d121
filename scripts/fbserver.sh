#!/usr/bin/env bash
# Starts and stops a private Firebird 3 server on loopback for the tests that
# need TCP (events, wrong passwords, host:path connection strings).
#
#   scripts/fbserver.sh start [DIR]   create DIR afresh and start a server in it
#   scripts/fbserver.sh stop [DIR]    stop that server (bounded; kills if it must)
#   scripts/fbserver.sh env [DIR]     print the export lines of a running server
#
# DIR defaults to $TARVIK_FBSERVER_DIR, else ${TMPDIR:-/tmp}/tarvik-fbserver-$UID.
# The server gets its own configuration root (FIREBIRD=DIR), lock and temporary
# folders, security database and a free port, and listens on 127.0.0.1 only
# (or on the one IPv4 address in TARVIK_FBSERVER_ADDRESS: a test host's, in a
# network namespace the benchmarks make).
# Its SYSDBA password is generated at random and written only to
# DIR/sysdba.password (mode 600); it never appears on a command line or in
# the output. `start` prints, and writes to DIR/server.env:
#
#   export TARVIK_FBSERVER_DIR=DIR
#   export TARVIK_TEST_SERVER=127.0.0.1/PORT
#   export TARVIK_TEST_USER=SYSDBA
#   export TARVIK_TEST_PASSWORD_FILE=DIR/sysdba.password
#
# so `eval "$(scripts/fbserver.sh start)"` prepares a shell for the tests.
set -euo pipefail
umask 077

readonly FB_LIB=/usr/lib/x86_64-linux-gnu/firebird/3.0
readonly FB_ETC=/etc/firebird/3.0
readonly FBGUARD=/usr/sbin/fbguard
readonly ISQL=/usr/bin/isql-fb
readonly MARKER=.tarvik-fbserver

command=${1:-}
address=${TARVIK_FBSERVER_ADDRESS:-127.0.0.1}
dir=${2:-${TARVIK_FBSERVER_DIR:-${TMPDIR:-/tmp}/tarvik-fbserver-$(id -u)}}

die() {
  echo "fbserver: $*" >&2
  exit 1
}

[[ "$dir" = /* ]] || dir="$PWD/$dir"
[[ "$dir" != "/" && -n "$dir" ]] || die "refusing to use '$dir' as server folder"
# The folder goes into SQL literals and configuration lines.
[[ "$dir" != *[\'\"$'\n']* ]] || die "the server folder's name may not hold quotes or line breaks"
[[ "$address" =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] || die "not an IPv4 address: '$address'"

# True when PID is alive and runs the program named NAME.
is_process() {
  local pid=$1 name=$2
  [[ -n "$pid" && -r /proc/$pid/comm ]] && [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == "$name" ]]
}

# Waits up to SECONDS (tenths) for PID to end; true when it ended.
wait_gone() {
  local pid=$1 tenths=$2
  for ((i = 0; i < tenths; i++)); do
    [[ -d /proc/$pid ]] || return 0
    sleep 0.1
  done
  [[ -d /proc/$pid ]] && return 1 || return 0
}

stop_server() {
  [[ -d "$dir" ]] || return 0
  local guard="" server=""
  [[ -f "$dir/fbguard.pid" ]] && guard=$(<"$dir/fbguard.pid")
  [[ -f "$dir/firebird.pid" ]] && server=$(<"$dir/firebird.pid")
  # The guardian forwards SIGTERM to the server and waits for it; a server
  # started without it sometimes ignores SIGTERM once a client has connected.
  if is_process "$guard" fbguard; then
    kill -TERM "$guard" 2>/dev/null || true
    wait_gone "$guard" 100 || kill -KILL "$guard" 2>/dev/null || true
  fi
  if is_process "$server" firebird; then
    kill -TERM "$server" 2>/dev/null || true
    wait_gone "$server" 50 || kill -KILL "$server" 2>/dev/null || true
    wait_gone "$server" 50 || die "server process $server does not end"
  fi
  rm -f "$dir/fbguard.pid" "$dir/firebird.pid"
}

# A TCP port on which nothing listens.
free_port() {
  local port
  for ((i = 0; i < 50; i++)); do
    port=$((20000 + RANDOM % 40000))
    if [[ -z "$(ss -Htln "sport = :$port")" ]]; then
      echo "$port"
      return 0
    fi
  done
  die "no free port found"
}

write_config() {
  local port=$1
  # The server takes the first of a setting's lines: the system's own bind
  # address goes.
  sed -e '/^[[:space:]]*RemoteBindAddress[[:space:]]*=/d' "$FB_ETC/firebird.conf" >"$dir/firebird.conf"
  cat >>"$dir/firebird.conf" <<EOF

# Private test server.
RemoteServicePort = $port
RemoteBindAddress = $address
SecurityDatabase = $dir/security3.fdb
AuthServer = Srp
UserManager = Srp
EOF
  cp "$FB_ETC/plugins.conf" "$FB_ETC/fbtrace.conf" "$dir/"
  cat >"$dir/databases.conf" <<EOF
security.db = $dir/security3.fdb
{
	RemoteAccess = false
}
EOF
  cp "$FB_LIB/firebird.msg" "$dir/"
  # The character sets need a real copy of the intl folder, links resolved.
  cp -rL "$FB_LIB/intl" "$dir/intl"
  mkdir -p "$dir/lock" "$dir/tmp"
}

# Creates the security database with a SYSDBA of a new random password. The
# statements reach isql through a pipe from the shell's builtin printf, so
# the password is on no command line.
create_security_database() {
  local password
  password=$(head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)
  [[ ${#password} -ge 16 ]] || die "could not generate a password"
  printf '%s\n' "$password" >"$dir/sysdba.password"
  chmod 600 "$dir/sysdba.password"
  if ! printf "create database '%s' user 'SYSDBA';\ncreate user SYSDBA password '%s' using plugin Srp;\ncommit;\nexit;\n" \
      "$dir/security3.fdb" "$password" |
      env -u ISC_PASSWORD FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp" \
        ISC_USER=SYSDBA timeout 60 "$ISQL" -q >"$dir/setup.log" 2>&1; then
    die "creating the security database failed; see $dir/setup.log"
  fi
  [[ -f "$dir/security3.fdb" ]] || die "no security database; see $dir/setup.log"
}

print_env() {
  [[ -f "$dir/server.env" ]] || die "no server in $dir"
  cat "$dir/server.env"
}

start_server() {
  if [[ -e "$dir" ]]; then
    [[ -f "$dir/$MARKER" ]] || die "$dir exists and is not a server folder"
    stop_server
    rm -rf "$dir"
  fi
  [[ -x "$FBGUARD" ]] || die "$FBGUARD not found (install firebird3.0-server)"
  mkdir -p "$dir"
  touch "$dir/$MARKER"

  local port guard server=""
  # The guardian signals its parent with SIGUSR1 once the server runs. A
  # handler (not an ignore) keeps the default for the programs started here.
  trap ':' USR1
  for _ in 1 2 3; do
    port=$(free_port)
    rm -f "$dir/firebird.conf"
    write_config "$port"
    [[ -f "$dir/security3.fdb" ]] || create_security_database
    # setsid: the server must not receive the terminal's or ctest's signals.
    # Every stream goes to a file so that no caller waits on an inherited pipe.
    (
      cd "$dir"
      exec env -u ISC_USER -u ISC_PASSWORD FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" \
        FIREBIRD_TMP="$dir/tmp" setsid "$FBGUARD" -onetime -pidfile "$dir/firebird.pid" \
        </dev/null >"$dir/fbguard.log" 2>&1
    ) &
    guard=$!
    echo "$guard" >"$dir/fbguard.pid"
    for ((i = 0; i < 150; i++)); do
      if [[ -n "$(ss -Htln "src $address:$port")" ]]; then
        server=$(cat "$dir/firebird.pid" 2>/dev/null || true)
        break
      fi
      [[ -d /proc/$guard ]] || break
      sleep 0.1
    done
    if [[ -n "$server" ]]; then
      break
    fi
    stop_server
  done
  [[ -n "$server" ]] || die "the server did not start; see $dir/fbguard.log and /var/log/firebird"

  # Nothing but the one address may listen on our port.
  if ss -Htln "sport = :$port" | awk '{print $4}' | grep -qvF "$address:"; then
    stop_server
    die "the server listens on more than $address"
  fi

  cat >"$dir/server.env" <<EOF
export TARVIK_FBSERVER_DIR=$dir
export TARVIK_TEST_SERVER=$address/$port
export TARVIK_TEST_USER=SYSDBA
export TARVIK_TEST_PASSWORD_FILE=$dir/sysdba.password
EOF
  print_env
}

case "$command" in
  start) start_server ;;
  stop) stop_server ;;
  env) print_env ;;
  *)
    echo "usage: $0 start|stop|env [DIR]" >&2
    exit 2
    ;;
esac
