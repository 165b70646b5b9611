#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/lan6-up.sh PREFIX [OPTION]...
#
# Gives the namespace LAN that lan-up.sh PREFIX built (and the router and far
# side of router-up.sh PREFIX, when there is one) IPv6 beside its IPv4:
#   PREFIX-scan           NET6::1/120 on eth0
#   PREFIX-hK             NET6::(0x10 + K - 2)/120: h2 at NET6::10, h3 at
#                         NET6::11 ... (the last is NET6::fe, so at most 239)
#   PREFIX-rt             NET6::ff/120 on eth0 and FAR6::1/120 on eth1,
#                         forwarding IPv6 between the two
#   PREFIX-fK             FAR6::(0x10 + K - 2)/120, the same way
# and each of them its link-local address on eth0 (and the router on eth1).
# The scanner has a route to FAR6::/120 through NET6::ff, each far host one
# back to NET6::/120 through FAR6::1; there is no default route anywhere.
# Duplicate address detection is off (accept_dad=0, addresses added nodad),
# and the script waits until no address of a namespace is tentative, so every
# address is usable once it returns. The bridges do not snoop multicast
# listeners: ff02::1 and the solicited-node groups reach every port.
#
# Options:
#   --net6 NET6      the LAN's /120, written as its first address without the
#                    last group: 2001:db8:1:: (default)
#   --far6 FAR6      the far side's /120, default 2001:db8:2::
#   --drop-echo NS   the namespace PREFIX-NS (h3, f2, rt, scan) ignores every
#                    ICMPv6 echo request (net.ipv6.icmp.echo_ignore_all=1);
#                    may be given more than once
#   --listen NS:PORT a TCP listener on [::]:PORT (IPv6 only) in PREFIX-NS
#                    that accepts and closes each connection; may be given
#                    more than once. The script waits until it listens; its
#                    PID is written to /run/korvane-testbed/PREFIX.pids and
#                    lan-down.sh PREFIX ends it. Needs python3. A port
#                    that already listens there is left as it is.
#
# Idempotent. lan-down.sh PREFIX removes all of it. Needs root.
set -euo pipefail
usage="usage: lan6-up.sh PREFIX [--net6 NET6] [--far6 FAR6] [--drop-echo NS]... [--listen NS:PORT]..."
prefix=${1:?$usage}
shift
net6=2001:db8:1::
far6=2001:db8:2::
drops=()
listens=()
while [ $# -gt 0 ]; do
    case "$1" in
    --net6) net6=${2:?$usage}; shift 2 ;;
    --far6) far6=${2:?$usage}; shift 2 ;;
    --drop-echo) drops+=("${2:?$usage}"); shift 2 ;;
    --listen) listens+=("${2:?$usage}"); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
for n in "$net6" "$far6"; do
    [[ $n =~ ^[0-9a-fA-F:]+::$ ]] ||
        { echo "lan6-up.sh: $n is not the start of a /120 (such as 2001:db8:1::)" >&2; exit 2; }
done

have_ns() { ip netns list | awk '{print $1}' | grep -qx -- "$1"; }
have_ns "$prefix-hub" && have_ns "$prefix-scan" ||
    { echo "lan6-up.sh: run lan-up.sh $prefix first" >&2; exit 2; }
members() { ip netns list | awk '{print $1}' | grep -x -- "$prefix-$1[0-9][0-9]*" | sort -V || true; }
hosts=$(members h)
fars=$(members f)
for ns in $hosts $fars; do
    k=${ns##*-[hf]}
    [ "$k" -le 240 ] || { echo "lan6-up.sh: $ns has no address in a /120" >&2; exit 2; }
done

# In the namespace's network stack without the mounts of `ip netns exec`
# (sysctl and ss read /proc/sys/net and the sockets of that stack).
in_ns() {
    local ns=$1
    shift
    nsenter --net="/run/netns/$ns" "$@"
}
# No duplicate address detection: an address is there the moment it is added.
prepare() {
    local ns=$1 settings=()
    shift
    for dev in all default lo "$@"; do
        settings+=("net.ipv6.conf.$dev.disable_ipv6=0" "net.ipv6.conf.$dev.accept_dad=0")
    done
    in_ns "$ns" sysctl -q -w "${settings[@]}"
}
add6() { ip -n "$1" -6 addr replace "$2/120" dev "$3" nodad; }
host_addr() { printf '%s%x' "$1" $((0x10 + $2 - 2)); }

for hub in "$prefix-hub" "$prefix-fhub"; do
    have_ns "$hub" && ip -n "$hub" link set br0 type bridge mcast_snooping 0
done

prepare "$prefix-scan" eth0
add6 "$prefix-scan" "${net6}1" eth0
for ns in $hosts; do
    prepare "$ns" eth0
    add6 "$ns" "$(host_addr "$net6" "${ns##*-h}")" eth0
done

if have_ns "$prefix-rt"; then
    rt="$prefix-rt"
    prepare "$rt" eth0 eth1
    in_ns "$rt" sysctl -q -w net.ipv6.conf.all.forwarding=1
    add6 "$rt" "${net6}ff" eth0
    add6 "$rt" "${far6}1" eth1
    ip -n "$prefix-scan" -6 route replace "${far6}/120" via "${net6}ff"
    for ns in $fars; do
        prepare "$ns" eth0
        add6 "$ns" "$(host_addr "$far6" "${ns##*-f}")" eth0
        ip -n "$ns" -6 route replace "${net6}/120" via "${far6}1"
    done
fi

# The link-local addresses came with the links, before DAD was off: wait
# until none is tentative any more (about a second at most).
all="$prefix-scan $hosts"
have_ns "$prefix-rt" && all+=" $prefix-rt $fars"
for ns in $all; do
    for _ in $(seq 100); do
        [ -z "$(ip -n "$ns" -6 addr show tentative)" ] && break
        sleep 0.05
    done
    [ -z "$(ip -n "$ns" -6 addr show tentative)" ] ||
        { echo "lan6-up.sh: $ns still has tentative addresses" >&2; exit 1; }
    ip -n "$ns" -6 addr show dev eth0 scope link | grep -q 'inet6 fe80:' ||
        { echo "lan6-up.sh: $ns has no link-local address" >&2; exit 1; }
    if ip -n "$ns" -6 addr show dadfailed | grep -q inet6; then
        echo "lan6-up.sh: $ns has an address that failed DAD" >&2
        exit 1
    fi
done

for ns in "${drops[@]}"; do
    have_ns "$prefix-$ns" || { echo "lan6-up.sh: no namespace $prefix-$ns" >&2; exit 2; }
    in_ns "$prefix-$ns" sysctl -q -w net.ipv6.icmp.echo_ignore_all=1
done

run_dir=/run/korvane-testbed
pids="$run_dir/$prefix.pids"
mkdir -p "$run_dir"
# Accepts and closes each connection until it is ended.
listener='
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("::", int(sys.argv[1])))
s.listen(64)
while True:
    c, _ = s.accept()
    c.close()
'
for listen in "${listens[@]}"; do
    ns=${listen%%:*}
    port=${listen#*:}
    [[ $port =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] ||
        { echo "lan6-up.sh: --listen wants NS:PORT, not $listen" >&2; exit 2; }
    have_ns "$prefix-$ns" || { echo "lan6-up.sh: no namespace $prefix-$ns" >&2; exit 2; }
    # The system's own interpreter (scripts/deps.sh --test) starts at once;
    # one a version manager put first in PATH may take seconds.
    python=$(command -v /usr/bin/python3 || command -v python3) ||
        { echo "lan6-up.sh: python3 missing (scripts/deps.sh --test)" >&2; exit 1; }
    if in_ns "$prefix-$ns" ss -H -6 -ltn "sport = :$port" | grep -q .; then
        continue
    fi
    # ip netns exec replaces itself with python3: $! is the listener.
    ip netns exec "$prefix-$ns" "$python" -c "$listener" "$port" </dev/null >/dev/null 2>&1 &
    echo "$! $prefix-$ns" >>"$pids"
    for _ in $(seq 100); do
        in_ns "$prefix-$ns" ss -H -6 -ltn "sport = :$port" | grep -q . && break
        sleep 0.05
    done
    in_ns "$prefix-$ns" ss -H -6 -ltn "sport = :$port" | grep -q . ||
        { echo "lan6-up.sh: nothing listens on [::]:$port in $prefix-$ns" >&2; exit 1; }
done
exit 0
