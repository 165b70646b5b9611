#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: bench/names/names.sh [BUILD_DIR] [ROUNDS]      (make bench-names)
#
# What multicast DNS names and DNS-SD services cost a scan. A /24 LAN in
# namespaces (tests/testbed/lan-up.sh) with 20 live hosts: 4 of them run
# avahi-daemon with services (tests/testbed/mdns-avahi.sh), 1 runs nmbd, the
# rest stay silent to multicast DNS and NetBIOS; the other 234 addresses are
# empty. Each round runs, in turn and in the scanner's namespace:
#   A  korvane-scan with its defaults (every name source, services)
#   B  korvane-scan --names netbios,dns --no-services
#   C  nbtscan on the same range
# so that a drift of the machine's speed touches all alike. Figures are
# medians over the rounds (default 5); ratios are taken round by round.
# Goal: A takes at most 0.5 s longer than B. Exits non-zero only when a
# result is wrong (an avahi host's name or services missing from A, or the
# NetBIOS name missing from any of them). Needs root (namespaces).
set -euo pipefail
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build}
rounds=${2:-5}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
scan="$build/src/app/korvane-scan"
testbed="$root/tests/testbed"

if [ "$(id -u)" -ne 0 ]; then
    echo "names.sh: needs root to build its namespaces; skipped"
    exit 0
fi
[ -x "$scan" ] || { echo "names.sh: $scan not built" >&2; exit 1; }
for tool in nbtscan nmbd nmblookup avahi-daemon; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
        { echo "names.sh: $tool missing (scripts/deps.sh --bench)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "names.sh: /usr/bin/time missing (scripts/deps.sh --bench)" >&2; exit 1; }

lan="kvnb$$"
net=10.87.0
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do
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
lean=(--names netbios,dns --no-services)
has_names=0
# grep reads the whole help: with -q it may leave early, and the pipe's failure would count.
"$scan" --help 2>/dev/null | grep -- '--no-services' >/dev/null && has_names=1

. "$root/bench/timing.sh"
# difference_of A B: median of A's wall time minus B's, round by round.
difference_of() {
    paste -d' ' "$work/$1.times" "$work/$2.times" | awk '{ print $1 - $4 }' | median_of |
        xargs printf '%+.2f'
}
line() {
    printf '  %-52s wall %6.2f s  cpu %6.2f s  peak %7d KB\n' "$2" "$(figure "$1" 1)" "$(figure "$1" 2)" "$(figure "$1" 3)"
}

"$testbed/lan-up.sh" "$lan" 20 "$net" >/dev/null
# Avahi hosts: web2.local etc., each with a printer and SSH.
avahi_hosts=(2 5 9 13)
for h in "${avahi_hosts[@]}"; do
    svc="$work/svc$h"
    mkdir -p "$svc"
    cat >"$svc/ipp.service" <<XML
<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>Printer $h</name>
  <service>
    <type>_ipp._tcp</type>
    <port>631</port>
    <txt-record>ty=Bench Printer $h</txt-record>
  </service>
</service-group>
XML
    cat >"$svc/ssh.service" <<XML
<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>web$h ssh</name>
  <service>
    <type>_ssh._tcp</type>
    <port>22</port>
  </service>
</service-group>
XML
    pids+=("$("$testbed/mdns-avahi.sh" "$lan-h$h" "web$h" "$work/avahi$h" "$svc/ipp.service" "$svc/ssh.service")")
done
pids+=("$("$testbed/nbt-nmbd.sh" "$lan-h3" KVNAMES3 KVBENCH "$work/nmbd3")")
for _ in $(seq 60); do
    ip netns exec "$lan-scan" nmblookup -A "$net.3" >/dev/null 2>&1 && break
    sleep 0.5
done

echo "== names: /24 LAN, 20 live hosts (4 avahi hosts with services, 1 NetBIOS name server), 234 empty"
rm -f "$work"/*.times
for _ in $(seq "$rounds"); do
    one a "${kscan[@]}" --hide-dead --format csv "$net.0/24"
    if [ "$has_names" -eq 1 ]; then
        one b "${kscan[@]}" "${lean[@]}" --hide-dead --format csv "$net.0/24"
    fi
    one c nbtscan -q -s : "$net.0/24"
done
line a "A: korvane-scan (defaults)"
if [ "$has_names" -eq 1 ]; then
    line b "B: korvane-scan ${lean[*]}"
fi
line c "C: nbtscan"
if [ "$has_names" -eq 1 ]; then
    diff_s=$(difference_of a b)
    printf '  A/B (median of %d rounds): wall %s  cpu %s  peak memory %s; A - B wall %s s\n' "$rounds" \
        "$(ratio_of a b 1)" "$(ratio_of a b 2)" "$(ratio_of a b 3)" "$diff_s"
    if awk -v d="$diff_s" 'BEGIN { exit !(d <= 0.5) }'; then
        echo "  goal A - B <= +0.50 s: met ($diff_s s)"
    else
        echo "  goal A - B <= +0.50 s: MISSED ($diff_s s)"
    fi
else
    echo "  (this korvane-scan has no --names/--no-services: B not run)"
fi
printf '  A/C (median of %d rounds): wall %s  cpu %s  peak memory %s\n' "$rounds" \
    "$(ratio_of a c 1)" "$(ratio_of a c 2)" "$(ratio_of a c 3)"

# A names every avahi host by its multicast DNS name, with its services,
# and the NetBIOS server by its NetBIOS name.
# field RUN ADDRESS COLUMN: one field of a CSV report (empty when the
# report has no such column). Its lines end in CR LF.
field() { awk -F, -v a="$2" -v col="$3" '{ sub(/\r$/, "") } NR == 1 { for (i = 1; i <= NF; i++) k[$i] = i; next } $1 == a && (col in k) { print $k[col] }' "$work/$1.out"; }
if [ "$has_names" -eq 1 ]; then
    for h in "${avahi_hosts[@]}"; do
        got="$(field a "$net.$h" hostname) [$(field a "$net.$h" services)]"
        case "$got" in
        "web$h.local ["*ipp*ssh*"]" | "web$h.local ["*ssh*ipp*"]") ;;
        *) echo "  A: $net.$h is '$got', wanted web$h.local with ipp and ssh"; status=1 ;;
        esac
        [ -z "$(field b "$net.$h" services)" ] || { echo "  B: $net.$h lists services"; status=1; }
    done
fi
runs=(a)
[ "$has_names" -eq 0 ] || runs+=(b)
for r in "${runs[@]}"; do
    got=$(field "$r" "$net.3" hostname)
    [ "$got" = KVNAMES3 ] || { echo "  $r: $net.3 is '$got', wanted KVNAMES3"; status=1; }
done
nb=$(awk -F: -v a="$net.3" '$1 == a { gsub(/ +$/, "", $2); print $2 }' "$work/c.out")
[ "$nb" = KVNAMES3 ] || { echo "  nbtscan: $net.3 is '$nb', wanted KVNAMES3"; status=1; }
if [ "$status" -eq 0 ] && [ "$has_names" -eq 1 ]; then
    echo "  names: A has every avahi host's name and services; A, B and nbtscan name $net.3 KVNAMES3"
elif [ "$status" -eq 0 ]; then
    echo "  names: A and nbtscan name $net.3 KVNAMES3 (no multicast DNS names to check in this korvane-scan)"
fi
exit $status
