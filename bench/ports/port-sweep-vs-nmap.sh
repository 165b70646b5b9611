#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: bench/ports/port-sweep-vs-nmap.sh [BUILD_DIR] [RUNS] [PARALLEL]   (bench/run.sh runs it too)
#
# Ports 1-65535 of one loopback host with a few listeners, inside a loopback
# namespace of its own (nothing leaves it): korvane-scan --parallel PARALLEL
# (default 64) against nmap -sT -p-, each run RUNS times (default 3) in turn. Prints each run's wall
# time, the medians and their ratio, and fails when the open ports differ.
# Needs root (namespaces) and nmap.
set -euo pipefail
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build}
runs=${2:-3}
parallel=${3:-64}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
scan="$build/src/app/korvane-scan"

if [ "$(id -u)" -ne 0 ]; then
    echo "port-sweep-vs-nmap.sh: needs root to build its namespace; skipped"
    exit 0
fi
[ -x "$scan" ] || { echo "port-sweep-vs-nmap.sh: $scan not built" >&2; exit 1; }
command -v nmap >/dev/null || { echo "port-sweep-vs-nmap.sh: nmap missing (scripts/deps.sh --bench)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "port-sweep-vs-nmap.sh: python3 missing" >&2; exit 1; }

ns="kvports$$"
work=$(mktemp -d)
listener=""
cleanup() {
    if [ -n "$listener" ]; then
        kill "$listener" 2>/dev/null || true
        wait "$listener" 2>/dev/null || true
    fi
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns"
ip -n "$ns" link set lo up
# Their list fits the report's 20-byte Port column.
ports="22 80 443 8080 60000"
# One process holds every listener; it says when they are all up.
ip netns exec "$ns" python3 -c '
import socket, sys, time
held = []
for p in sys.argv[1:]:
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", int(p))); s.listen(128); held.append(s)
print("up", flush=True)
time.sleep(3600)' $ports > "$work/listener" &
listener=$!
for _ in $(seq 100); do grep -q up "$work/listener" 2>/dev/null && break; sleep 0.1; done
grep -q up "$work/listener" || { echo "port-sweep-vs-nmap.sh: listeners did not start" >&2; exit 1; }
: > "$work/options.ini"

ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

expected=$(echo $ports | tr ' ' '\n' | sort -n | paste -sd,)
for r in $(seq "$runs"); do
    t0=$(ms)
    ip netns exec "$ns" "$scan" --options "$work/options.ini" --no-history --parallel "$parallel" \
        -p 1-65535 127.0.0.1 127.0.0.1 > "$work/report.txt"
    t1=$(ms)
    ip netns exec "$ns" nmap -sT -p- -n -Pn -oG "$work/nmap.txt" 127.0.0.1 > /dev/null
    t2=$(ms)
    echo $((t1 - t0)) >> "$work/korvane.ms"
    echo $((t2 - t1)) >> "$work/nmap.ms"
    echo "run $r: korvane-scan $((t1 - t0)) ms, nmap $((t2 - t1)) ms"
done
got=$(grep '^127\.0\.0\.1 ' "$work/report.txt" | cut -c101- | tr -d ' \r')
found=$(grep -o '[0-9]*/open' "$work/nmap.txt" | cut -d/ -f1 | sort -n | paste -sd,)
k=$(median < "$work/korvane.ms")
n=$(median < "$work/nmap.ms")
echo "median: korvane-scan $k ms, nmap $n ms, ratio $(awk -v k="$k" -v n="$n" 'BEGIN {printf "%.2f", k / n}')"
echo "open ports: korvane-scan $got; nmap $found; listening $expected"
[ "$found" = "$expected" ] || { echo "nmap found other ports" >&2; exit 1; }
[ "$got" = "$expected" ] || { echo "korvane-scan found other ports" >&2; exit 1; }
