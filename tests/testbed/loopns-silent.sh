#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/loopns-silent.sh NAME [--drop|--gone|--host-unreachable|--port-unreachable] ADDR...
#
# Inside the network namespace NAME (made by loopns-up.sh, lan-up.sh or a test),
# makes each ADDR (an address or a CIDR block) stop answering ICMP echo
# requests: --drop (the default) drops them silently; --host-unreachable and
# --port-unreachable answer them with that ICMP error instead. --gone drops
# them and ARP for ADDR as well, as a host that is switched off would not
# answer: a scanner that asks the link finds nobody there either. The rules
# live in the nft tables "ip korvane" and "arp korvane" of that namespace and
# go away with it.
# Idempotent: adding an address twice is harmless. Needs root.
set -euo pipefail
name=${1:?usage: loopns-silent.sh NAME [--drop|--gone|--host-unreachable|--port-unreachable] ADDR...}
shift
set_name=silent
gone=0
case "${1:-}" in
--drop) shift ;;
--gone) gone=1; shift ;;
--host-unreachable) set_name=hostunreach; shift ;;
--port-unreachable) set_name=portunreach; shift ;;
esac
[ $# -gt 0 ] || { echo "loopns-silent.sh: no address given" >&2; exit 2; }

ip netns exec "$name" nft -f - <<NFT
add table ip korvane
add set ip korvane silent { type ipv4_addr; flags interval; }
add set ip korvane hostunreach { type ipv4_addr; flags interval; }
add set ip korvane portunreach { type ipv4_addr; flags interval; }
add chain ip korvane input { type filter hook input priority 0; policy accept; }
flush chain ip korvane input
add rule ip korvane input icmp type echo-request ip daddr @silent drop
add rule ip korvane input icmp type echo-request ip daddr @hostunreach reject with icmp type host-unreachable
add rule ip korvane input icmp type echo-request ip daddr @portunreach reject with icmp type port-unreachable
add table arp korvane
add set arp korvane gone { type ipv4_addr; flags interval; }
add chain arp korvane input { type filter hook input priority 0; policy accept; }
flush chain arp korvane input
add rule arp korvane input arp daddr ip @gone drop
NFT
for a in "$@"; do
    ip netns exec "$name" nft add element ip korvane "$set_name" "{ $a }" 2>/dev/null ||
        ip netns exec "$name" nft list set ip korvane "$set_name" | grep -q -- "$a" ||
        { echo "loopns-silent.sh: cannot add $a" >&2; exit 1; }
    if [ "$gone" = 1 ]; then
        ip netns exec "$name" nft add element arp korvane gone "{ $a }" 2>/dev/null ||
            ip netns exec "$name" nft list set arp korvane gone | grep -q -- "$a" ||
            { echo "loopns-silent.sh: cannot add $a" >&2; exit 1; }
    fi
done
