#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/loopns-silent.sh NAME [--drop|--host-unreachable|--port-unreachable] ADDR...
#
# Inside the network namespace NAME (made by loopns-up.sh, lan-up.sh or a test),
# makes each ADDR (an address or a CIDR block) stop answering ICMP echo
# requests: --drop (the default) drops them silently; --host-unreachable and
# --port-unreachable answer them with that ICMP error instead. The rules live
# in the nft table "ip korvane" of that namespace and go away with it.
# Idempotent: adding an address twice is harmless. Needs root.
set -euo pipefail
name=${1:?usage: loopns-silent.sh NAME [--drop|--host-unreachable|--port-unreachable] ADDR...}
shift
set_name=silent
case "${1:-}" in
--drop) shift ;;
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
NFT
for a in "$@"; do
    ip netns exec "$name" nft add element ip korvane "$set_name" "{ $a }" 2>/dev/null ||
        ip netns exec "$name" nft list set ip korvane "$set_name" | grep -q -- "$a" ||
        { echo "loopns-silent.sh: cannot add $a" >&2; exit 1; }
done
