#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: bench/hostinfo/nbt-sweep.sh [BUILD_DIR]      (bench/run.sh runs it too)
#
# Host information sweeps over a /24 of a namespace LAN (tests/testbed/lan-up.sh,
# no link to the real network):
#   h2, h3, h4   Samba's nmbd (NetBIOS name servers), 10.78.0.2-4
#   h5           every other address 10.78.0.5-254; nothing listens on UDP 137,
#                so each answers port-unreachable (ICMP rate limit off, as if
#                each were a host of its own); 10.78.0.230-249 drop UDP 137
# Measures one exchange with an nmbd host and with a refusing host, a sweep over
# the nmbd hosts and 5-229 (expected close to 3 x nmbd reply + 225 x ICMP answer,
# far below 228 x 100 ms), a sweep over the 20 silent hosts (close to
# 20 x the wait time), and nbtscan over the same ranges for comparison.
# Needs root; skips otherwise.
set -euo pipefail
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
prog="$build/bench/bench_NbtSweepTiming"
testbed="$root/tests/testbed"
net=10.78.0

if [ "$(id -u)" -ne 0 ]; then
    echo "nbt-sweep.sh: needs root to build its namespaces; skipped"
    exit 0
fi
[ -x "$prog" ] || { echo "nbt-sweep.sh: $prog not built" >&2; exit 1; }
command -v nmbd >/dev/null || { echo "nbt-sweep.sh: nmbd missing (scripts/deps.sh --test)" >&2; exit 1; }

pre="kvnbt$$"
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null || true
    done
    "$testbed/lan-down.sh" "$pre"
    rm -rf "$work"
}
trap cleanup EXIT

"$testbed/lan-up.sh" "$pre" 4 "$net"
rest="$pre-h5"
ip netns exec "$rest" sysctl -q -w net.ipv4.icmp_ratelimit=0
# One namespace stands in for 250 hosts: lift the ICMP limits each would have alone.
ip netns exec "$rest" sysctl -q -w net.ipv4.icmp_msgs_per_sec=100000 net.ipv4.icmp_msgs_burst=10000 || true
for i in $(seq 6 254); do
    echo "addr add $net.$i/24 dev eth0"
done | ip -n "$rest" -batch -
ip netns exec "$rest" nft -f - <<NFT
table ip kvnbt {
    chain input {
        type filter hook input priority 0; policy accept;
        ip daddr $net.230-$net.249 udp dport 137 drop
    }
}
NFT

for h in 2 3 4; do
    pids+=("$("$testbed/nbt-nmbd.sh" "$pre-h$h" "KVNMBD$h" KVBENCH "$work/nmbd$h")")
done
for h in 2 3 4; do
    for _ in $(seq 60); do
        ip netns exec "$pre-scan" nmblookup -A "$net.$h" >/dev/null 2>&1 && break
        sleep 0.5
    done
done

ms() { echo $(($(date +%s%N) / 1000000)); }

echo "== korvane: host information sweep"
ip netns exec "$pre-scan" env KORVANE_NBT_BENCH="$net" KORVANE_NBT_NMBD="2 3 4" \
    KORVANE_NBT_REFUSE="5 229" KORVANE_NBT_SILENT="230 249" "$prog"

echo "== nbtscan over the same hosts (defaults)"
t0=$(ms)
found=$(ip netns exec "$pre-scan" nbtscan -q "$net.2-229" 2>/dev/null | grep -c "^$net" || true)
t1=$(ms)
echo "nbtscan $net.2-229: $((t1 - t0)) ms, $found hosts answered"
t0=$(ms)
ip netns exec "$pre-scan" nbtscan -q "$net.230-249" >/dev/null 2>&1 || true
t1=$(ms)
echo "nbtscan $net.230-249 (silent): $((t1 - t0)) ms"
