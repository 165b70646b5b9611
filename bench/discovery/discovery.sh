#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: bench/discovery/discovery.sh [BUILD_DIR] [PAIRS]      (make bench-discovery)
#
# Host discovery by korvane-scan beside the tools that do the same job, each
# pair on the same addresses in the same namespace, run in turn (A B A B ...)
# so that a drift of the machine's speed touches both alike. Figures are
# medians over the pairs (default 5); ratios are A / B, pair by pair, of the
# whole process (wall, CPU, peak memory). Nothing leaves the namespaces this
# script builds (tests/testbed/lan-up.sh, router-up.sh).
#   1. a /24 LAN, 20 live hosts (5 of them drop echo requests), the rest
#      empty: korvane-scan --only-ip against arp-scan --retry=2
#      --timeout=500; both must find every live host with its MAC
#   2. a /24 LAN with two NetBIOS name servers (nmbd), a host without one and
#      empty addresses: korvane-scan with its defaults against nbtscan; the
#      same names
#   3. an off-subnet /24 of empty addresses behind a router:
#      korvane-scan --discovery echo,tcp against --discovery echo, the same
#      --ip-timeout; both find the router alone
# A korvane-scan without --discovery finds no silent host in 1 (noted, not
# counted as wrong) and skips 3. Exits non-zero only when a result is wrong.
# Needs root (namespaces).
set -euo pipefail
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build}
pairs=${2:-5}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
scan="$build/src/app/korvane-scan"
testbed="$root/tests/testbed"

if [ "$(id -u)" -ne 0 ]; then
    echo "discovery.sh: needs root to build its namespaces; skipped"
    exit 0
fi
[ -x "$scan" ] || { echo "discovery.sh: $scan not built" >&2; exit 1; }
for tool in arp-scan nbtscan nmbd nmblookup nft; do
    command -v "$tool" >/dev/null || { echo "discovery.sh: $tool missing (scripts/deps.sh --bench)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "discovery.sh: /usr/bin/time missing (scripts/deps.sh --bench)" >&2; exit 1; }

lan="kvdb$$"
net=10.96.0
far=10.97.0
work=$(mktemp -d)
nmbd_pids=()
cleanup() {
    for p in "${nmbd_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${nmbd_pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null || true
    done
    "$testbed/lan-down.sh" "$lan" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
: >"$work/options.ini"
status=0
kscan=("$scan" --options "$work/options.ini" --no-history)
has_discovery=0
# grep reads the whole help: with -q it may leave early, and the pipe's failure would count.
"$scan" --help 2>/dev/null | grep -- '--discovery' >/dev/null && has_discovery=1

# A fresh LAN of N hosts for each comparison.
new_lan() {
    "$testbed/lan-down.sh" "$lan" >/dev/null 2>&1 || true
    "$testbed/lan-up.sh" "$lan" "$1" "$net" >/dev/null
}
drop_echo() {
    ip netns exec "$1" nft 'add table ip kvb; add chain ip kvb in { type filter hook input priority 0; policy accept; }; add rule ip kvb in icmp type echo-request drop'
}
mac_of() { ip -n "$1" -o link show eth0 | sed -n 's/.*link\/ether \([0-9a-f:]*\) .*/\1/p'; }

# pair NAME-A NAME-B PAIRS -- COMMAND-A -- COMMAND-B: runs both in the
# scanner's namespace in turn; each run's output goes to $work/NAME.out (the
# last run's), its "wall cpu peak_kb" to a line of $work/NAME.times.
pair() {
    local a=$1 b=$2 n=$3
    shift 4
    local cmd_a=() cmd_b=()
    while [ "$1" != "--" ]; do cmd_a+=("$1"); shift; done
    shift
    cmd_b=("$@")
    rm -f "$work/$a.times" "$work/$b.times"
    for _ in $(seq "$n"); do
        one "$a" "${cmd_a[@]}"
        one "$b" "${cmd_b[@]}"
    done
}
. "$root/bench/timing.sh"
show() {
    local a=$1 b=$2 label_a=$3 label_b=$4
    printf '  %-44s wall %6.2f s  cpu %6.2f s  peak %7d KB\n' "$label_a" "$(figure "$a" 1)" "$(figure "$a" 2)" "$(figure "$a" 3)"
    printf '  %-44s wall %6.2f s  cpu %6.2f s  peak %7d KB\n' "$label_b" "$(figure "$b" 1)" "$(figure "$b" 2)" "$(figure "$b" 3)"
    printf '  ratios A/B (median of %d pairs): wall %s  cpu %s  peak memory %s\n' "$pairs" \
        "$(ratio_of "$a" "$b" 1)" "$(ratio_of "$a" "$b" 2)" "$(ratio_of "$a" "$b" 3)"
}
# The live hosts of a korvane-scan CSV report, "address mac" (MAC in lower
# case with colons), sorted.
csv_hosts() {
    awk -F, 'NR > 1 && $2 == "true" { m = tolower($6); gsub(/-/, ":", m); print $1, m }' "$work/$1.out" | sort
}
# KORVANE_DISCOVERY_ONLY="1 3" runs only those comparisons.
want() { [ -z "${KORVANE_DISCOVERY_ONLY:-}" ] || [[ " $KORVANE_DISCOVERY_ONLY " == *" $1 "* ]]; }

if want 1; then
    echo "== 1. /24 LAN, 20 live hosts (5 drop echo requests), 234 empty: ping only"
    new_lan 20
    : >"$work/expected"
    : >"$work/silent"
    for i in $(seq 2 21); do
        [ $((i % 4)) -eq 0 ] && { drop_echo "$lan-h$i"; echo "$net.$i" >>"$work/silent"; }
        echo "$net.$i $(mac_of "$lan-h$i")" >>"$work/expected"
    done
    sort -o "$work/expected" "$work/expected"
    # korvane-scan lists the scanner's own address too (arp-scan does not),
    # without a MAC when it only pings: its own adapter is read with the host
    # information.
    sort - "$work/expected" <<<"$net.1 " >"$work/expected-k"
    pair k1 a1 "$pairs" -- "${kscan[@]}" --only-ip --hide-dead --format csv --ip-timeout 500 "$net.0/24" \
        -- arp-scan --retry=2 --timeout=500 -I eth0 "$net.0/24"
    show k1 a1 "A: korvane-scan --only-ip" "B: arp-scan --retry=2 --timeout=500"
    csv_hosts k1 >"$work/k1.hosts"
    awk -v n="$net." 'index($1, n) == 1 { print $1, tolower($2) }' "$work/a1.out" | sort -u >"$work/a1.hosts"
    if ! diff -q "$work/expected" "$work/a1.hosts" >/dev/null; then
        echo "  arp-scan's hosts DIFFER:"; diff "$work/expected" "$work/a1.hosts" | sed 's/^/    /'; status=1
    fi
    if [ "$has_discovery" -eq 1 ]; then
        want_k="$work/expected-k"
    else
        # Echo only: the hosts that drop it cannot be found.
        # Echo only, and no MAC without host information: the addresses of
        # the hosts that answer echo.
        grep -v -F -w -f "$work/silent" "$work/expected-k" | awk '{ print $1, "" }' >"$work/expected-echo" || true
        want_k="$work/expected-echo"
        echo "  (this korvane-scan has no --discovery: neither the 5 hosts that drop echo nor MACs are asked for)"
    fi
    if diff -q "$want_k" "$work/k1.hosts" >/dev/null; then
        echo "  hosts: korvane-scan found the $(wc -l <"$want_k") it should ($(wc -l <"$work/k1.hosts")), arp-scan $(wc -l <"$work/a1.hosts") of 20 with their MACs"
    else
        echo "  korvane-scan's hosts DIFFER:"; diff "$want_k" "$work/k1.hosts" | sed 's/^/    /'; status=1
    fi
fi

if want 2; then
    echo "== 2. /24 LAN, 2 NetBIOS name servers, 1 host without one, 251 empty: defaults"
    new_lan 3
    for h in 2 3; do
        nmbd_pids+=("$("$testbed/nbt-nmbd.sh" "$lan-h$h" "KVDISC$h" KVBENCH "$work/nmbd$h")")
    done
    for h in 2 3; do
        for _ in $(seq 60); do
            ip netns exec "$lan-scan" nmblookup -A "$net.$h" >/dev/null 2>&1 && break
            sleep 0.5
        done
    done
    pair k2 n2 "$pairs" -- "${kscan[@]}" --hide-dead --format csv "$net.0/24" \
        -- nbtscan -q -s : "$net.0/24"
    show k2 n2 "A: korvane-scan (defaults)" "B: nbtscan"
    knames=$(awk -F, 'NR > 1 && $2 == "true" && $4 != "" { print $1 ":" $4 }' "$work/k2.out" | sort | xargs)
    nnames=$(awk -F: '{ gsub(/ +$/, "", $2); if ($2 != "") print $1 ":" $2 }' "$work/n2.out" | sort | xargs)
    echo "  names: korvane-scan [$knames], nbtscan [$nnames]"
    # korvane-scan also names hosts that NetBIOS does not (by DNS, multicast
    # DNS): the hosts that nbtscan names are compared.
    nb_hosts=$(for w in $nnames; do echo "${w%%:*}"; done)
    knames=$(for w in $knames; do grep -qxF "${w%%:*}" <<<"$nb_hosts" && echo "$w"; done | xargs)
    if [ "$knames" != "$nnames" ] || [ "$knames" != "$net.2:KVDISC2 $net.3:KVDISC3" ]; then
        echo "  names DIFFER"; status=1
    fi
    for p in "${nmbd_pids[@]}"; do kill "$p" 2>/dev/null || true; done
fi

if want 3; then
    echo "== 3. off-subnet /24 behind a router, empty but the router: echo and TCP against echo"
    if [ "$has_discovery" -eq 0 ]; then
        echo "  skipped: this korvane-scan has no --discovery"
    else
        new_lan 1
        "$testbed/router-up.sh" "$lan" 0 "$net" "$far" 24
        pair k3 e3 "$pairs" -- "${kscan[@]}" --only-ip --hide-dead --format csv --ip-timeout 1000 --discovery echo,tcp "$far.0/24" \
            -- "${kscan[@]}" --only-ip --hide-dead --format csv --ip-timeout 1000 --discovery echo "$far.0/24"
        show k3 e3 "A: korvane-scan --discovery echo,tcp" "B: korvane-scan --discovery echo"
        for r in k3 e3; do
            found=$(awk -F, 'NR > 1 && $2 == "true" { print $1 }' "$work/$r.out" | xargs)
            if [ "$found" = "$far.1" ]; then
                echo "  $r: the router alone is alive"
            else
                echo "  $r: alive [$found], wanted [$far.1]"; status=1
            fi
        done
    fi
fi
exit $status
