#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: bench/ipv6/ipv6.sh [BUILD_DIR] [PAIRS] [TIMEOUT_MS]      (make bench-ipv6)
#
# The ping sweep of IPv6 targets, in namespaces this script builds (nothing
# leaves them: tests/testbed/loopns-up.sh, lan-up.sh, lan6-up.sh):
#   1. a namespace where 2001:db8:aa::/112 is local (every address answers):
#      the 65,536 addresses 2001:db8:aa::0 ... 2001:db8:aa::ffff in a list
#      file, korvane-scan -f (or, while it has no -f, --list with the same
#      addresses as an IP list file) against fping -6 -a -q -f (in two runs of
#      half the list each: one fping run takes at most 65,535), run in turn
#      (A B A B ..., PAIRS pairs, default 5) so that a drift of the machine's
#      speed touches both alike; medians of wall, CPU and peak memory, the
#      ratios A / B pair by pair, and whether each found every address
#   2. a bridge with 50 host namespaces: korvane-scan ff02::1%eth0 (every
#      node of the link) with --ip-timeout TIMEOUT_MS (default 1000), PAIRS
#      runs: how many of the 50 it found, and its median wall time against
#      the timeout + 0.2 s
# korvane-scan runs as a plain ping sweep: --only-ip --discovery echo
# --hide-dead --format csv, so every live address is one CSV record.
# Exits non-zero when a result is wrong (an address missed, korvane-scan
# refusing the targets); a missed time goal is printed, not counted.
# KORVANE_IPV6_ONLY="2" runs only that comparison. Needs root (namespaces).
set -euo pipefail
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build}
pairs=${2:-5}
timeout_ms=${3:-1000}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
scan="$build/src/app/korvane-scan"
testbed="$root/tests/testbed"
[[ $pairs =~ ^[0-9]+$ ]] && [ "$pairs" -ge 1 ] && [[ $timeout_ms =~ ^[0-9]+$ ]] && [ "$timeout_ms" -ge 1 ] ||
    { echo "usage: ipv6.sh [BUILD_DIR] [PAIRS >= 1] [TIMEOUT_MS >= 1]" >&2; exit 2; }

if [ "$(id -u)" -ne 0 ]; then
    echo "ipv6.sh: needs root to build its namespaces; skipped"
    exit 0
fi
[ -x "$scan" ] || { echo "ipv6.sh: $scan not built" >&2; exit 1; }
for tool in fping python3 nsenter; do
    command -v "$tool" >/dev/null || { echo "ipv6.sh: $tool missing (scripts/deps.sh --bench)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "ipv6.sh: /usr/bin/time missing (scripts/deps.sh --bench)" >&2; exit 1; }

loop="kvb6l$$"
lan6="kvb6$$"
net=10.98.0
hosts=50
work=$(mktemp -d)
cleanup() {
    "$testbed/loopns-down.sh" "$loop-scan" >/dev/null 2>&1 || true
    "$testbed/lan-down.sh" "$lan6" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
: >"$work/options.ini"
status=0
kscan=("$scan" --options "$work/options.ini" --no-history --only-ip --discovery echo --hide-dead --format csv)
. "$root/bench/timing.sh"
want() { [ -z "${KORVANE_IPV6_ONLY:-}" ] || [[ " $KORVANE_IPV6_ONLY " == *" $1 "* ]]; }

# pair NAME-A NAME-B -- COMMAND-A -- COMMAND-B: PAIRS runs of both in turn
# in $lan-scan (timing.sh's one).
pair() {
    local a=$1 b=$2
    shift 3
    local cmd_a=() cmd_b=()
    while [ "$1" != "--" ]; do cmd_a+=("$1"); shift; done
    shift
    cmd_b=("$@")
    rm -f "$work/$a.times" "$work/$b.times"
    for _ in $(seq "$pairs"); do
        one "$a" "${cmd_a[@]}"
        one "$b" "${cmd_b[@]}"
    done
}
show_line() {
    printf '  %-48s wall %6.2f s  cpu %6.2f s  peak %7d KB\n' "$2" "$(figure "$1" 1)" "$(figure "$1" 2)" "$(figure "$1" 3)"
}
# canonical FILE: the addresses of FILE (one a line), zone dropped, in the
# one text each IPv6 address has, sorted and unique.
canonical() {
    python3 -c '
import ipaddress, sys
seen = set()
for line in open(sys.argv[1]):
    t = line.strip().split("%")[0]
    try:
        seen.add(str(ipaddress.IPv6Address(t)))
    except ValueError:
        pass
print("\n".join(sorted(seen)))' "$1" | sed '/^$/d'
}
# The live addresses of the last korvane-scan CSV report NAME.
csv_alive() { awk -F, 'NR > 1 && $2 == "true" { print $1 }' "$work/$1.out" >"$work/$1.alive"; }
# preflight NAME TARGET...: one korvane-scan run; false, with its reason
# printed, when it ends in an error.
preflight() {
    local name=$1 rc=0
    shift
    ip netns exec "$lan-scan" "${kscan[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err" || rc=$?
    [ "$rc" -ne 0 ] || return 0
    echo "  korvane-scan cannot scan these targets (exit $rc): $(head -n 1 "$work/$name.err")"
    status=1
    return 1
}

if want 1; then
    echo "== 1. 2001:db8:aa::/112 local to a namespace, all 65,536 live: korvane-scan against fping -6 -f"
    lan=$loop
    "$testbed/loopns-up.sh" "$lan-scan" --local6 2001:db8:aa::/112
    # shellcheck disable=SC2046
    printf '2001:db8:aa::%x\n' $(seq 0 65535) >"$work/list6"
    canonical "$work/list6" >"$work/list6.want"
    [ "$(wc -l <"$work/list6.want")" -eq 65536 ] || { echo "  the list is not 65,536 addresses" >&2; exit 1; }
    # fping numbers its requests with 16 bits: one run takes at most 65,535
    # targets (the last one is refused). So B is two runs back to back, one
    # per half of the list.
    head -n 32768 "$work/list6" >"$work/list6.a"
    tail -n +32769 "$work/list6" >"$work/list6.b"
    fcmd=(bash -c 'fping -6 -a -q -i 0 -r 0 -t 500 -f "$1"; fping -6 -a -q -i 0 -r 0 -t 500 -f "$2"'
        fping "$work/list6.a" "$work/list6.b")
    # The plain list, one address a line, with -f where korvane-scan reads
    # such a file; else the same addresses as its IP list file (--list).
    # grep reads the whole help: with -q it may leave early, and the pipe's failure would count.
    if "$scan" --help 2>/dev/null | grep -E -- '^ +-f[, ]' >/dev/null; then
        list_args=(-f "$work/list6")
    else
        {
            printf '[IP List]\nCount=65536\n'
            awk '{ print NR "=" $0 }' "$work/list6"
        } >"$work/list6.ini"
        list_args=(--list "$work/list6.ini")
    fi
    if preflight k1 "${list_args[@]}" -t 10000; then
        pair k1 f1 -- "${kscan[@]}" "${list_args[@]}" -t 10000 -- "${fcmd[@]}"
        show_line k1 "A: korvane-scan ${list_args[0]} LIST -t 10000"
        show_line f1 "B: fping -6 -a -q -i 0 -r 0 -t 500 -f, 2 halves"
        printf '  ratios A/B (median of %d pairs): wall %s  cpu %s  peak memory %s\n' "$pairs" \
            "$(ratio_of k1 f1 1)" "$(ratio_of k1 f1 2)" "$(ratio_of k1 f1 3)"
        csv_alive k1
        canonical "$work/k1.alive" >"$work/k1.found"
        if diff -q "$work/list6.want" "$work/k1.found" >/dev/null; then
            echo "  korvane-scan found every address (65,536)"
        else
            echo "  korvane-scan found $(wc -l <"$work/k1.found") of 65,536; first missed:" \
                "$(comm -23 "$work/list6.want" "$work/k1.found" | head -n 3 | xargs)"
            [ ! -s "$work/k1.err" ] || echo "  korvane-scan said: $(head -n 1 "$work/k1.err")"
            status=1
        fi
    else
        rm -f "$work/f1.times"
        one f1 "${fcmd[@]}"
        show_line f1 "B: fping -6 -a -q -i 0 -r 0 -t 500 -f, 2 halves"
    fi
    canonical "$work/f1.out" >"$work/f1.found"
    if diff -q "$work/list6.want" "$work/f1.found" >/dev/null; then
        echo "  fping found every address (65,536)"
    else
        echo "  fping found $(wc -l <"$work/f1.found") of 65,536: the test bed is wrong"
        status=1
    fi
    "$testbed/loopns-down.sh" "$lan-scan" >/dev/null 2>&1 || true
fi

if want 2; then
    echo "== 2. a link of $hosts host namespaces: korvane-scan ff02::1%eth0 --ip-timeout $timeout_ms"
    lan=$lan6
    "$testbed/lan-up.sh" "$lan" "$hosts" "$net" >/dev/null
    "$testbed/lan6-up.sh" "$lan"
    # Each host is found when either of its addresses answers: the global
    # one or the link-local one (the source of a reply to the group is
    # either, after the scanner's own source address).
    for i in $(seq 2 $((hosts + 1))); do
        ip -n "$lan-h$i" -6 -o addr show dev eth0 |
            awk -v h="h$i" '{ sub(/\/.*/, "", $4); print h, $4 }'
    done >"$work/members"
    if preflight k2 --ip-timeout "$timeout_ms" ff02::1%eth0; then
        rm -f "$work/k2.times"
        for _ in $(seq "$pairs"); do
            one k2 "${kscan[@]}" --ip-timeout "$timeout_ms" ff02::1%eth0
        done
        show_line k2 "korvane-scan ff02::1%eth0"
        csv_alive k2
        canonical "$work/k2.alive" >"$work/k2.found"
        found=$(python3 -c '
import ipaddress, sys
found = set(open(sys.argv[1]).read().split())
hosts = {}
for line in open(sys.argv[2]):
    h, a = line.split()
    hosts.setdefault(h, set()).add(str(ipaddress.IPv6Address(a)))
print(sum(1 for a in hosts.values() if a & found))' "$work/k2.found" "$work/members")
        echo "  found $found of the $hosts hosts ($(wc -l <"$work/k2.found") live addresses in the report)"
        if [ "$found" -ne "$hosts" ]; then
            [ ! -s "$work/k2.err" ] || echo "  korvane-scan said: $(head -n 1 "$work/k2.err")"
            status=1
        fi
        wall=$(figure k2 1)
        limit=$(awk -v t="$timeout_ms" 'BEGIN { printf "%.2f", t / 1000 + 0.2 }')
        if awk -v w="$wall" -v l="$limit" 'BEGIN { exit !(w <= l) }'; then
            echo "  goal wall <= timeout + 0.2 s = $limit s: met ($wall s)"
        else
            echo "  goal wall <= timeout + 0.2 s = $limit s: MISSED ($wall s)"
        fi
    fi
fi
exit $status
