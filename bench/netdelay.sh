#!/usr/bin/env bash
# A test host for the network benchmarks: a network namespace holding the
# server's end of a link to this machine, optionally delayed.
#
#   bench/netdelay.sh up [MS]   make the namespace and the link; with MS, a
#                               round trip is delayed by about MS milliseconds
#                               (a whole number) through vde_switch and
#                               wirefilter (this kernel has no netem): half each
#                               way, or all of it one way for an odd MS
#   bench/netdelay.sh down      remove them (and the delay's processes)
#   bench/netdelay.sh exec CMD  run CMD in the namespace
#
# The server's address is 169.254.77.2, this machine's end 169.254.77.1:
# link-local addresses, on a link that exists only between the two. Needs
# root, iproute2 and vde2 (scripts/setup.sh installs them). The link:
#
#   client (br-tvk-c 169.254.77.1) - tap-tvk-b ~ wirefilter ~ vde_switch -
#     tap-tvk-a - br-tvk-s - veth-tvk-c | veth-tvk-s (169.254.77.2, namespace)
set -euo pipefail
ns=tarvik-bench
run=/run/tarvik-bench
client=169.254.77.1
server=169.254.77.2

down() {
  for pidfile in "$run"/*.pid; do
    [[ -f "$pidfile" ]] || continue
    kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  pkill -f "wirefilter -v $run/switch" 2>/dev/null || true
  for link in br-tvk-c br-tvk-s tap-tvk-a tap-tvk-b veth-tvk-c; do
    ip link del "$link" 2>/dev/null || true
  done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$run"
}

up() {
  local delay=${1:-0}
  [[ "$delay" =~ ^[0-9]+$ ]] || { echo "netdelay: not a whole number of ms: $delay" >&2; exit 2; }
  # wirefilter delays by whole milliseconds: both ways, or one (LR).
  local delay_spec=$((delay / 2))
  ((delay % 2 == 0)) || delay_spec="LR$delay"
  down
  mkdir -p "$run"
  ip netns add "$ns"
  ip link add veth-tvk-c type veth peer name veth-tvk-s
  ip link set veth-tvk-s netns "$ns"
  ip -n "$ns" addr add "$server/30" dev veth-tvk-s
  ip -n "$ns" link set veth-tvk-s up
  ip -n "$ns" link set lo up
  ip link add br-tvk-c type bridge
  ip addr add "$client/30" dev br-tvk-c
  if [[ "$delay" == 0 ]]; then
    # No delay: the veth straight on the client's bridge.
    ip link set veth-tvk-c master br-tvk-c
  else
    ip link add br-tvk-s type bridge
    ip link set veth-tvk-c master br-tvk-s
    ip tuntap add dev tap-tvk-a mode tap
    ip tuntap add dev tap-tvk-b mode tap
    ip link set tap-tvk-a master br-tvk-s
    ip link set tap-tvk-b master br-tvk-c
    for link in tap-tvk-a tap-tvk-b br-tvk-s; do ip link set "$link" up; done
    vde_switch --daemon --hub --tap tap-tvk-a --sock "$run/switch" \
      --pidfile "$run/switch.pid" </dev/null >"$run/switch.log" 2>&1
    for ((i = 0; i < 50; i++)); do [[ -S "$run/switch/ctl" ]] && break; sleep 0.1; done
    setsid -f sh -c "echo \$\$ > '$run/wirefilter.pid'; sleep infinity | exec wirefilter -v $run/switch:tap://tap-tvk-b -d $delay_spec" \
      </dev/null >"$run/wirefilter.log" 2>&1
  fi
  ip link set veth-tvk-c up
  ip link set br-tvk-c up
  # The link answers (the delayed one takes a moment to learn its way).
  for ((i = 0; i < 50; i++)); do
    ping -c 1 -W 1 "$server" >/dev/null 2>&1 && break
    sleep 0.2
  done
  ping -c 1 -W 2 "$server" >/dev/null || { echo "netdelay: $server does not answer" >&2; down; exit 1; }
  echo "$server"
}

case ${1:-} in
  up) up "${2:-0}" ;;
  down) down ;;
  exec) shift; exec ip netns exec "$ns" "$@" ;;
  *) echo "usage: $0 up [MS] | down | exec CMD" >&2; exit 2 ;;
esac
