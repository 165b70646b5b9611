#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/loopns-up.sh NAME [--local6 BLOCK]...
#
# Creates the network namespace NAME with nothing but `lo` up, so the whole of
# 127.0.0.0/8 answers inside it and no packet can leave it. Unprivileged ICMP
# sockets are allowed inside (net.ipv4.ping_group_range). Also writes
# /etc/netns/NAME/hosts (localhost only) and /etc/netns/NAME/resolv.conf
# (nameserver 127.0.0.1, where nothing listens), which `ip netns exec NAME`
# puts in place of the host's, so name lookups there never reach a resolver.
# Add lines to /etc/netns/NAME/hosts as a test needs them.
#
# --local6 BLOCK (such as 2001:db8:aa::/112, may be given more than once)
# makes every address of the IPv6 block local to the namespace
# (`ip -6 route add local BLOCK dev lo`): each of them answers ICMPv6 echo
# and TCP there, as 127.0.0.0/8 does for IPv4. IPv6 is on, with no duplicate
# address detection, and ::1 is usable when the script returns.
#
# Idempotent. Make addresses silent with loopns-silent.sh; remove everything
# with loopns-down.sh NAME. Needs root.
set -euo pipefail
usage="usage: loopns-up.sh NAME [--local6 BLOCK]..."
name=${1:?$usage}
shift
blocks=()
while [ $# -gt 0 ]; do
    case "$1" in
    --local6) blocks+=("${2:?$usage}"); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done

if ! ip netns list | awk '{print $1}' | grep -qx -- "$name"; then
    ip netns add "$name"
fi
ip -n "$name" link set lo up
ip netns exec "$name" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"

mkdir -p "/etc/netns/$name"
[ -f "/etc/netns/$name/hosts" ] || printf '127.0.0.1\tlocalhost\n' >"/etc/netns/$name/hosts"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/$name/resolv.conf"
if [ ${#blocks[@]} -gt 0 ]; then
    ip netns exec "$name" sysctl -q -w net.ipv6.conf.all.disable_ipv6=0 \
        net.ipv6.conf.lo.disable_ipv6=0 net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.lo.accept_dad=0
    for b in "${blocks[@]}"; do
        ip -n "$name" -6 route replace local "$b" dev lo
    done
    for _ in $(seq 100); do
        ip -n "$name" -6 addr show dev lo | grep -q 'inet6 ::1/128' &&
            [ -z "$(ip -n "$name" -6 addr show tentative)" ] && break
        sleep 0.05
    done
    ip -n "$name" -6 addr show dev lo | grep -q 'inet6 ::1/128' ||
        { echo "loopns-up.sh: no ::1 in $name" >&2; exit 1; }
fi
