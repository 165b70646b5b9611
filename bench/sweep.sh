#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: bench/sweep.sh [BUILD_DIR]      (make bench-sweep; bench/run.sh runs it too)
#
# Whole-sweep measurements of korvane-scan, all inside a loopback namespace of
# its own (nothing leaves it):
#   1. 127.0.0.0/16 (65,024 probed, all live) with 40 and 100 probes in
#      flight, on datagram and on raw ICMP sockets, --only-ip: every address
#      must be found; wall and CPU time, ping hand-offs (batches) per address;
#   2. fping over the same 65,024 addresses with its fastest setting that still
#      finds them all (-i 0 -r 0), for comparison, and the ratios to it;
#   3. a /24 with every third host silent, 2000 ms: at the default 40 in
#      flight, total time against ceil(probed/N) x timeout; with 256 in
#      flight, against fping -i 0 -r 0 -t 2000;
#   4. peak memory of the /16 sweep with dead hosts shown.
# Exits non-zero when a sweep misses a live address. Needs root (namespaces).
set -euo pipefail
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
scan="$build/src/app/korvane-scan"
testbed="$root/tests/testbed"

if [ "$(id -u)" -ne 0 ]; then
    echo "sweep.sh: needs root to build its namespace; skipped"
    exit 0
fi
[ -x "$scan" ] || { echo "sweep.sh: $scan not built" >&2; exit 1; }
command -v fping >/dev/null || { echo "sweep.sh: fping missing (scripts/deps.sh --bench)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "sweep.sh: /usr/bin/time missing (scripts/deps.sh --bench)" >&2; exit 1; }

ns="kvsweep$$"
work=$(mktemp -d)
cleanup() {
    "$testbed/loopns-down.sh" "$ns" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
"$testbed/loopns-up.sh" "$ns"
: >"$work/options.ini"
status=0

# run_scan LABEL ARGS... : runs korvane-scan in the namespace; sets secs, cpu, kb, rows, handoffs.
run_scan() {
    local label=$1
    shift
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" \
        ip netns exec "$ns" "$scan" --options "$work/options.ini" --no-history --stats "$@" \
        >"$work/report" 2>"$work/stderr"
    read -r secs kb user sys < <(tail -n 1 "$work/time")
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    rows=$(grep -c '^127\.' "$work/report" || true)
    handoffs=$(sed -n 's/.*(\([0-9.]*\) per address).*/\1/p' "$work/stderr")
}

probed16=65024
# Both socket kinds: unprivileged ICMP sockets where allowed, else raw sockets
# (each of which sees every reply and must filter).
for kind in datagram raw; do
    if [ "$kind" = raw ]; then range="1 0"; else range="0 2147483647"; fi
    ip netns exec "$ns" sysctl -q -w net.ipv4.ping_group_range="$range"
    for workers in 40 100; do
        run_scan "/16" --only-ip --hide-dead -t "$workers" 127.0.0.0 127.0.255.255
        verdict=ok
        if [ "$rows" -ne "$probed16" ]; then verdict="LOST $((probed16 - rows))"; status=1; fi
        printf 'korvane-scan /16 loopback, %-8s sockets, %3d in flight: %d/%d live (%s), %6.2f s, CPU %5.2f s, %s ping hand-offs per address of the range\n' \
            "$kind" "$workers" "$rows" "$probed16" "$verdict" "$secs" "$cpu" "$handoffs"
        if [ "$kind" = datagram ] && [ "$workers" -eq 100 ]; then kv_secs=$secs; kv_cpu=$cpu; fi
    done
done
ip netns exec "$ns" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"

for a in $(seq 0 255); do for b in $(seq 1 254); do echo "127.0.$a.$b"; done; done >"$work/targets"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0 ? a / b : 0) }'; }

# run_fping ARGS... : fping in the namespace; sets secs, cpu, alive.
run_fping() {
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" \
        ip netns exec "$ns" fping -a -q "$@" >"$work/fping" 2>/dev/null || true
    read -r secs kb user sys < <(tail -n 1 "$work/time")
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    alive=$(wc -l <"$work/fping")
}
run_fping -i 0 -r 0 -f "$work/targets"
verdict=ok
[ "$alive" -eq "$probed16" ] || verdict="missed $((probed16 - alive))"
printf 'fping -i 0 -r 0, same %d addresses:  %d live (%s), %6.2f s, CPU %5.2f s\n' "$probed16" "$alive" "$verdict" "$secs" "$cpu"
printf 'korvane-scan -t 100 (datagram) against fping: wall %.2fx, CPU %.2fx\n' \
    "$(ratio "$kv_secs" "$secs")" "$(ratio "$kv_cpu" "$cpu")"

# Every third host of 127.0.9.0/24 silent: 84 of the 254 probed.
silent=()
for b in $(seq 3 3 252); do silent+=("127.0.9.$b"); done
"$testbed/loopns-silent.sh" "$ns" "${silent[@]}"
run_scan "/24" --hide-dead 127.0.9.0 127.0.9.255 --only-ip
live24=$((254 - ${#silent[@]}))
bound=$(( (254 + 39) / 40 * 2000 ))
ideal=$(( (${#silent[@]} + 39) / 40 * 2000 ))
[ "$rows" -eq "$live24" ] || { echo "sweep.sh: /24 found $rows live, expected $live24" >&2; status=1; }
printf '/24 with %d of 254 silent, 40 in flight, 2000 ms: %.2f s (ceil(254/40) x 2000 ms = %d s; silent only, ceil(%d/40) x 2000 ms = %d s), %d live found\n' \
    "${#silent[@]}" "$secs" "$((bound / 1000))" "${#silent[@]}" "$((ideal / 1000))" "$rows"
run_scan "/24 256" --hide-dead -t 256 127.0.9.0 127.0.9.255 --only-ip
[ "$rows" -eq "$live24" ] || { echo "sweep.sh: /24 with 256 in flight found $rows live, expected $live24" >&2; status=1; }
kv_secs=$secs
for b in $(seq 1 254); do echo "127.0.9.$b"; done >"$work/targets24"
run_fping -i 0 -r 0 -t 2000 -f "$work/targets24"
printf '/24 as above, 256 in flight: %.2f s; fping -i 0 -r 0 -t 2000: %.2f s (%d live); ratio %.2fx\n' \
    "$kv_secs" "$secs" "$alive" "$(ratio "$kv_secs" "$secs")"

run_scan "/16 dead shown" --only-ip --show-dead 127.0.0.0 127.0.255.255
printf 'peak memory, /16 with dead hosts shown (40 in flight): %d KB (%d rows, %.2f s, %s hand-offs per address)\n' \
    "$kb" "$rows" "$secs" "$handoffs"
exit $status
