#!/usr/bin/env bash
# Usage: bench/sweep.sh [BUILD_DIR]      (make bench-sweep; bench/run.sh runs it too)
#
# Whole-sweep measurements of korvane-scan, all inside a loopback namespace of
# its own (nothing leaves it):
#   1. 127.0.0.0/16 (65,024 probed, all live) with 40 and 100 workers, on
#      datagram and on raw ICMP sockets, --only-ip: every address must be
#      found; time and ping hand-offs per address;
#   2. fping over the same 65,024 addresses with its fastest setting that still
#      finds them all (-i 0 -r 0), for comparison;
#   3. a /24 with every third host silent, default settings (40 workers,
#      2000 ms): total time against ceil(probed/workers) x timeout;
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

# run_scan LABEL ARGS... : runs korvane-scan in the namespace; sets secs, kb, rows, handoffs.
run_scan() {
    local label=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/time" \
        ip netns exec "$ns" "$scan" --options "$work/options.ini" --stats "$@" \
        >"$work/report" 2>"$work/stderr"
    read -r secs kb <"$work/time"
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
        printf 'korvane-scan /16 loopback, %-8s sockets, %3d workers: %d/%d live (%s), %6.2f s, %s ping hand-offs per address of the range\n' \
            "$kind" "$workers" "$rows" "$probed16" "$verdict" "$secs" "$handoffs"
    done
done
ip netns exec "$ns" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"

for a in $(seq 0 255); do for b in $(seq 1 254); do echo "127.0.$a.$b"; done; done >"$work/targets"
/usr/bin/time -f "%e %M" -o "$work/time" \
    ip netns exec "$ns" fping -a -q -i 0 -r 0 -t 500 -f "$work/targets" >"$work/fping" 2>/dev/null || true
read -r secs kb <"$work/time"
alive=$(wc -l <"$work/fping")
verdict=ok
[ "$alive" -eq "$probed16" ] || verdict="missed $((probed16 - alive))"
printf 'fping -i 0 -r 0 -t 500, same %d addresses:  %d live (%s), %6.2f s\n' "$probed16" "$alive" "$verdict" "$secs"

# Every third host of 127.0.9.0/24 silent: 84 of the 254 probed.
silent=()
for b in $(seq 3 3 252); do silent+=("127.0.9.$b"); done
"$testbed/loopns-silent.sh" "$ns" "${silent[@]}"
run_scan "/24" --hide-dead 127.0.9.0 127.0.9.255 --only-ip
live24=$((254 - ${#silent[@]}))
bound=$(( (254 + 39) / 40 * 2000 ))
ideal=$(( (${#silent[@]} + 39) / 40 * 2000 ))
[ "$rows" -eq "$live24" ] || { echo "sweep.sh: /24 found $rows live, expected $live24" >&2; status=1; }
printf '/24 with %d of 254 silent, 40 workers, 2000 ms: %.2f s (ceil(254/40) x 2000 ms = %d s; silent only, ceil(%d/40) x 2000 ms = %d s), %d live found\n' \
    "${#silent[@]}" "$secs" "$((bound / 1000))" "${#silent[@]}" "$((ideal / 1000))" "$rows"

run_scan "/16 dead shown" --only-ip --show-dead 127.0.0.0 127.0.255.255
printf 'peak memory, /16 with dead hosts shown (40 workers): %d KB (%d rows, %.2f s, %s hand-offs per address)\n' \
    "$kb" "$rows" "$secs" "$handoffs"
exit $status
