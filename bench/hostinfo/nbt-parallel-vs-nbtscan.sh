#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: bench/hostinfo/nbt-parallel-vs-nbtscan.sh [BUILD_DIR] [RUNS]   (bench/run.sh runs it too)
#
# A whole scan of a /24 namespace LAN (tests/testbed/lan-up.sh, no link to the
# real network) against nbtscan over the same range, each RUNS times (default
# 3) in turn:
#   h2-h7   Samba's nmbd (NetBIOS name servers), 10.76.0.2-7
#   h8      10.76.0.8-140, live: nothing on UDP 137, so each answers
#           port-unreachable (ICMP limits off, as if each were a host of its
#           own); 10.76.0.121-140 drop UDP 137 silently
#   10.76.0.141-254 empty: nobody answers ARP
# korvane-scan runs the whole scan (ping, then host information) with
# -t 256 --parallel 64 --ip-timeout 1000. Prints the wall times, the medians
# and their ratio, the ping sweep's share, and fails when the names found
# differ.
# Needs root, nmbd and nbtscan.
set -euo pipefail
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build}
runs=${2:-3}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
scan="$build/src/app/korvane-scan"
testbed="$root/tests/testbed"
net=10.76.0

if [ "$(id -u)" -ne 0 ]; then
    echo "nbt-parallel-vs-nbtscan.sh: needs root to build its namespaces; skipped"
    exit 0
fi
[ -x "$scan" ] || { echo "nbt-parallel-vs-nbtscan.sh: $scan not built" >&2; exit 1; }
for c in nmbd nbtscan; do
    command -v $c >/dev/null ||
        { echo "nbt-parallel-vs-nbtscan.sh: $c missing (scripts/deps.sh --bench)" >&2; exit 1; }
done

pre="kvnbp$$"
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

"$testbed/lan-up.sh" "$pre" 7 "$net"
rest="$pre-h8"
ip netns exec "$rest" sysctl -q -w net.ipv4.icmp_ratelimit=0
ip netns exec "$rest" sysctl -q -w net.ipv4.icmp_msgs_per_sec=100000 net.ipv4.icmp_msgs_burst=10000 || true
for i in $(seq 9 140); do
    echo "addr add $net.$i/24 dev eth0"
done | ip -n "$rest" -batch -
ip netns exec "$rest" nft -f - <<NFT
table ip kvnbp {
    chain input {
        type filter hook input priority 0; policy accept;
        ip daddr $net.121-$net.140 udp dport 137 drop
    }
}
NFT
for h in 2 3 4 5 6 7; do
    pids+=("$("$testbed/nbt-nmbd.sh" "$pre-h$h" "KVNBP$h" KVBENCH "$work/nmbd$h")")
done
for h in 2 3 4 5 6 7; do
    for _ in $(seq 60); do
        ip netns exec "$pre-scan" nmblookup -A "$net.$h" >/dev/null 2>&1 && break
        sleep 0.5
    done
done
: > "$work/options.ini"

ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for r in $(seq "$runs"); do
    t0=$(ms)
    ip netns exec "$pre-scan" "$scan" --options "$work/options.ini" --hide-dead \
        -t 256 --parallel 64 --ip-timeout 1000 "$net.1" "$net.254" > "$work/report.txt"
    t1=$(ms)
    ip netns exec "$pre-scan" nbtscan -q -s , "$net.1-254" > "$work/nbtscan.txt" 2>/dev/null || true
    t2=$(ms)
    echo $((t1 - t0)) >> "$work/korvane.ms"
    echo $((t2 - t1)) >> "$work/nbtscan.ms"
    echo "run $r: korvane-scan $((t1 - t0)) ms, nbtscan $((t2 - t1)) ms"
done
# Where the scan's time goes: the ping sweep alone, the same settings.
t0=$(ms)
ip netns exec "$pre-scan" "$scan" --options "$work/options.ini" --hide-dead --only-ip \
    -t 256 --ip-timeout 1000 "$net.1" "$net.254" > /dev/null
t1=$(ms)
echo "korvane-scan ping sweep alone (--only-ip): $((t1 - t0)) ms"
t0=$(ms)
ip netns exec "$pre-scan" "$scan" --options "$work/options.ini" --hide-dead \
    -t 256 --parallel 1 --ip-timeout 1000 "$net.1" "$net.254" > /dev/null
t1=$(ms)
echo "korvane-scan with one request at a time (--parallel 1): $((t1 - t0)) ms"
# Address and host name of every host that gave one.
got=$(awk 'substr($0, 1, 20) ~ /^[0-9.]+ *$/ { ip = substr($0, 1, 20); name = substr($0, 41, 20);
           gsub(/ /, "", ip); gsub(/ /, "", name); if (name != "N/A" && name != "") print ip "," name }' \
          "$work/report.txt" | sort)
found=$(awk -F, '{ gsub(/ /, "", $1); gsub(/ /, "", $2); print $1 "," $2 }' "$work/nbtscan.txt" | sort)
k=$(median < "$work/korvane.ms")
n=$(median < "$work/nbtscan.ms")
echo "median: korvane-scan $k ms, nbtscan $n ms, ratio $(awk -v k="$k" -v n="$n" 'BEGIN {printf "%.2f", k / n}')"
echo "names: korvane-scan $(echo $got); nbtscan $(echo $found)"
[ "$got" = "$found" ] || { echo "the names differ" >&2; exit 1; }
