#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: bench/scan/hidden-dead-memory.sh [BUILD_DIR] [PREFIX]
#        (make bench-hidden-dead; bench/run.sh runs it too)
#
# What a large block of silent addresses costs korvane-scan with dead hosts
# hidden and no history (--only-ip --hide-dead --no-history 10.0.0.0/PREFIX,
# PREFIX 8 to 23, 12 by default: 1,048,574 addresses), inside a namespace of
# its own whose only link is lo: 10.0.0.0/8 is local there and every echo
# request to it is dropped, so nothing answers and nothing leaves it.
#   1. peak RSS of the whole sweep (65,536 in flight, 200 ms), less that of a
#      /24 sweep, divided by the block's addresses: bytes per hidden dead
#      address (the goal: at most 64), and the undivided figures;
#   2. the same block at the default settings, SIGINT once the scan runs:
#      the time from the signal to the program's end, and its exit status.
# Exits non-zero above 64 bytes per address or when the stopped scan does
# not exit 130. Needs root (namespaces).
set -euo pipefail
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build}
prefix=${2:-12}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
scan="$build/src/app/korvane-scan"
testbed="$root/tests/testbed"

if [ "$(id -u)" -ne 0 ]; then
    echo "hidden-dead-memory.sh: needs root to build its namespace; skipped"
    exit 0
fi
[ -x "$scan" ] || { echo "hidden-dead-memory.sh: $scan not built" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "hidden-dead-memory.sh: /usr/bin/time missing (scripts/deps.sh --bench)" >&2; exit 1; }
[[ "$prefix" =~ ^[0-9]+$ ]] && [ "$prefix" -ge 8 ] && [ "$prefix" -le 23 ] ||
    { echo "hidden-dead-memory.sh: PREFIX must be 8 to 23" >&2; exit 2; }

ns="kvhdead$$"
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    "$testbed/loopns-down.sh" "$ns" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
"$testbed/loopns-up.sh" "$ns"
ip -n "$ns" addr add 10.0.0.1/8 dev lo
"$testbed/loopns-silent.sh" "$ns" 10.0.0.0/8
: >"$work/options.ini"
status=0

# peak BLOCK : peak RSS (KB) of a sweep of BLOCK; sets kb and secs.
peak() {
    /usr/bin/time -f "%e %M" -o "$work/time" \
        ip netns exec "$ns" "$scan" --options "$work/options.ini" --only-ip --hide-dead \
        --no-history -t 65536 --ip-timeout 200 "$1" >"$work/report" 2>"$work/stderr"
    read -r secs kb < <(tail -n 1 "$work/time")
}

block="10.0.0.0/$prefix"
addresses=$(( (1 << (32 - prefix)) - 2 ))
peak 10.255.0.0/24
base_kb=$kb
peak "$block"
per=$(awk -v k="$kb" -v b="$base_kb" -v n="$addresses" 'BEGIN { printf "%.1f", (k - b) * 1024 / n }')
raw=$(awk -v k="$kb" -v n="$addresses" 'BEGIN { printf "%.1f", k * 1024 / n }')
printf 'hidden dead %s (%d addresses): peak RSS %d KB (a /24: %d KB), %.2f s; %s bytes per hidden dead address over the /24 (%s undivided)\n' \
    "$block" "$addresses" "$kb" "$base_kb" "$secs" "$per" "$raw"
awk -v p="$per" 'BEGIN { exit !(p <= 64) }' ||
    { echo "hidden-dead-memory.sh: above 64 bytes per hidden dead address" >&2; status=1; }

# The same block at the default 40 in flight and 2000 ms, stopped by SIGINT
# once the program catches it and its scan has run for a second.
ip netns exec "$ns" "$scan" --options "$work/options.ini" --only-ip --hide-dead --no-history \
    "$block" >"$work/report" 2>"$work/stderr" &
pid=$!
started=$(date +%s.%N)
for _ in $(seq 1 1200); do
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$mask" ] && (( (16#$mask >> 1) & 1 )) && break
    sleep 0.1
done
ready=$(date +%s.%N)
sleep 1
kill -INT "$pid"
sent=$(date +%s.%N)
rc=0
wait "$pid" || rc=$?
ended=$(date +%s.%N)
pid=
printf 'hidden dead %s stopped by SIGINT: ready %.2f s after the start, exit %d %.3f s after the signal\n' \
    "$block" "$(awk -v a="$ready" -v b="$started" 'BEGIN { print a - b }')" "$rc" \
    "$(awk -v a="$ended" -v b="$sent" 'BEGIN { print a - b }')"
[ "$rc" -eq 130 ] || { echo "hidden-dead-memory.sh: the stopped scan exited $rc, not 130" >&2; status=1; }
exit $status
