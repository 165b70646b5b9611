#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/router-up.sh PREFIX N NET FAR [LEN]
#
# Adds a router and a far subnet to the LAN that lan-up.sh PREFIX ... NET
# built, so that the scanner has hosts that are not on any of its own links:
#   PREFIX-rt             the router: NET.254/24 on eth0 (on the LAN's bridge)
#                         and FAR.1/LEN on eth1, forwarding between the two
#   PREFIX-fhub           a bridge br0 for the far side (no address)
#   PREFIX-f2..PREFIX-fK  N far hosts (N may be 0), FAR.2 .. FAR.(N+1)/LEN
# FAR is the first three fields of the far subnet, LEN its prefix length
# (24 to 30, default 24). PREFIX-scan gets a route to FAR.0/LEN through
# NET.254 and every far host one back to NET.0/24 through FAR.1; there is no
# default route anywhere, so nothing is routed out of the namespaces.
#
# Idempotent. lan-down.sh PREFIX removes all of it. Needs root.
set -euo pipefail
usage="usage: router-up.sh PREFIX N NET FAR [LEN]"
prefix=${1:?$usage}
count=${2:?$usage}
net=${3:?$usage}
far=${4:?$usage}
len=${5:-24}
[[ $count =~ ^[0-9]+$ ]] && [[ $len =~ ^[0-9]+$ ]] && [ "$len" -ge 24 ] && [ "$len" -le 30 ] &&
    [ $((count + 2)) -lt $((1 << (32 - len))) ] ||
    { echo "router-up.sh: N far hosts must fit in FAR.0/LEN (LEN 24..30)" >&2; exit 2; }

have_ns() { ip netns list | awk '{print $1}' | grep -qx -- "$1"; }
make_ns() {
    have_ns "$1" || ip netns add "$1"
    ip -n "$1" link set lo up
    ip netns exec "$1" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
}
have_ns "$prefix-hub" && have_ns "$prefix-scan" ||
    { echo "router-up.sh: run lan-up.sh $prefix first" >&2; exit 2; }

rt="$prefix-rt"
fhub="$prefix-fhub"
make_ns "$rt"
make_ns "$fhub"
ip -n "$fhub" link show br0 >/dev/null 2>&1 || ip -n "$fhub" link add br0 type bridge
ip -n "$fhub" link set br0 up

ip -n "$rt" link show eth0 >/dev/null 2>&1 ||
    ip -n "$rt" link add eth0 type veth peer name rt0 netns "$prefix-hub"
ip -n "$prefix-hub" link set rt0 master br0
ip -n "$prefix-hub" link set rt0 up
ip -n "$rt" addr replace "$net.254/24" dev eth0
ip -n "$rt" link set eth0 up
ip -n "$rt" link show eth1 >/dev/null 2>&1 ||
    ip -n "$rt" link add eth1 type veth peer name rt1 netns "$fhub"
ip -n "$fhub" link set rt1 master br0
ip -n "$fhub" link set rt1 up
ip -n "$rt" addr replace "$far.1/$len" dev eth1
ip -n "$rt" link set eth1 up
ip netns exec "$rt" sysctl -q -w net.ipv4.ip_forward=1
# Both of the router's links are its own: no redirects to send.
ip netns exec "$rt" sysctl -q -w net.ipv4.conf.all.send_redirects=0

ip -n "$prefix-scan" route replace "$far.0/$len" via "$net.254"

for i in $(seq 2 $((count + 1))); do
    ns="$prefix-f$i"
    make_ns "$ns"
    ip -n "$ns" link show eth0 >/dev/null 2>&1 ||
        ip -n "$ns" link add eth0 type veth peer name "f$i" netns "$fhub"
    ip -n "$fhub" link set "f$i" master br0
    ip -n "$fhub" link set "f$i" up
    ip -n "$ns" addr replace "$far.$i/$len" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" route replace "$net.0/24" via "$far.1"
done
