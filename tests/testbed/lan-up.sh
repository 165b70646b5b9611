#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/lan-up.sh PREFIX N [NET]
#
# Builds a small private LAN out of network namespaces, with no link to the
# real network and no default route anywhere:
#   PREFIX-hub            a bridge br0 joining the others (no address)
#   PREFIX-scan           the scanner, NET.1/24 on eth0
#   PREFIX-h2..PREFIX-hK  N hosts, NET.2 .. NET.(N+1) on eth0 (K = N+1)
# NET is the first three fields of the /24, default 10.77.0.
# Each namespace has `lo` up, unprivileged ICMP sockets allowed, and
# /etc/netns/<ns>/hosts (localhost plus every LAN member as scan, h2, h3 ...)
# and resolv.conf (nameserver 127.0.0.1) for name lookups under `ip netns exec`.
# Run programs with: ip netns exec PREFIX-scan <command>
# Silence a host with: tests/testbed/loopns-silent.sh PREFIX-h3 NET.3
#
# Idempotent. Remove everything with lan-down.sh PREFIX. Needs root.
set -euo pipefail
prefix=${1:?usage: lan-up.sh PREFIX N [NET]}
count=${2:?usage: lan-up.sh PREFIX N [NET]}
net=${3:-10.77.0}
[[ $count =~ ^[0-9]+$ ]] && [ "$count" -ge 1 ] && [ "$count" -le 250 ] ||
    { echo "lan-up.sh: N must be 1..250" >&2; exit 2; }

have_ns() { ip netns list | awk '{print $1}' | grep -qx -- "$1"; }
make_ns() {
    have_ns "$1" || ip netns add "$1"
    ip -n "$1" link set lo up
    ip netns exec "$1" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
}

hub="$prefix-hub"
make_ns "$hub"
ip -n "$hub" link show br0 >/dev/null 2>&1 || ip -n "$hub" link add br0 type bridge
ip -n "$hub" link set br0 up

hosts=$(printf '127.0.0.1\tlocalhost\n%s.1\tscan\n' "$net")
for i in $(seq 2 $((count + 1))); do
    hosts+=$(printf '\n%s.%d\th%d' "$net" "$i" "$i")
done

for i in $(seq 1 $((count + 1))); do
    if [ "$i" -eq 1 ]; then ns="$prefix-scan"; else ns="$prefix-h$i"; fi
    make_ns "$ns"
    if ! ip -n "$ns" link show eth0 >/dev/null 2>&1; then
        # Both ends are created straight inside their namespaces: nothing
        # ever appears in the host's own namespace.
        ip -n "$ns" link add eth0 type veth peer name "p$i" netns "$hub"
    fi
    ip -n "$hub" link set "p$i" master br0
    ip -n "$hub" link set "p$i" up
    ip -n "$ns" addr replace "$net.$i/24" dev eth0
    ip -n "$ns" link set eth0 up
    mkdir -p "/etc/netns/$ns"
    printf '%s\n' "$hosts" >"/etc/netns/$ns/hosts"
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/$ns/resolv.conf"
done
