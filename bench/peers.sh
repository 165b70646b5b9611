#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: bench/peers.sh [BUILD_DIR] [PAIRS]      (make bench-peers)
#
# korvane-scan beside the command-line tools that do the same work, on the same
# addresses in the same namespace, run in turn (A B A B ...) so that a drift of
# the machine's speed touches both alike. Every figure is the median over the
# pairs; ratios are korvane-scan / peer, pair by pair. Nothing leaves the
# namespaces this script builds.
#   1. 127.0.0.0/16, all live, -t 100, against fping -i 0 -r 0: wall, CPU and
#      peak memory; every run must find all 65,024 (at least 10 runs); without
#      the history, and with it saved in a history (a file of its own per run)
#      that holds one earlier scan of the same addresses, so it is compared too
#   2. a /24 with every third host silent, 2000 ms: -t 256 against
#      fping -i 0 -r 0 -t 2000; -t 40 against ceil(probed/40) x timeout
#   3. ports 1-65535 on one loopback host with three listeners, --parallel 64,
#      against nmap -sT -p-: wall time and the same open ports
#   4. a /24 LAN with two NetBIOS name servers, one host without one and empty
#      addresses, -t 256 --parallel 64 --ip-timeout 1000, against nbtscan:
#      wall time and the same names; then korvane-scan with its defaults only
#      (at most 0.6x nbtscan)
#   5. the main window (offscreen) over 127.0.0.0/16 with dead hosts shown, host
#      information and 5 ports at --parallel 256: under 10 s, longest stall of
#      its event loop under 50 ms, 99th percentile under 16 ms
# Prints "goal met" or "goal MISSED (...)" per goal; exits non-zero only when
# a result is wrong (a live host or an open port missed, a name differing).
# Needs root (namespaces).
set -euo pipefail
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-build}
pairs=${2:-5}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
scan="$build/src/app/korvane-scan"
testbed="$root/tests/testbed"

if [ "$(id -u)" -ne 0 ]; then
    echo "peers.sh: needs root to build its namespaces; skipped"
    exit 0
fi
[ -x "$scan" ] || { echo "peers.sh: $scan not built" >&2; exit 1; }
for tool in fping nmap nbtscan nmbd python3; do
    command -v "$tool" >/dev/null || { echo "peers.sh: $tool missing (scripts/deps.sh --bench)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "peers.sh: /usr/bin/time missing (scripts/deps.sh --bench)" >&2; exit 1; }

ns="kvpeers$$"
lan="kvpl$$"
net=10.79.0
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null || true
    done
    "$testbed/loopns-down.sh" "$ns" >/dev/null 2>&1 || true
    "$testbed/lan-down.sh" "$lan" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
"$testbed/loopns-up.sh" "$ns"
: >"$work/options.ini"
status=0

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
# goal LABEL VALUE LIMIT: VALUE at most LIMIT.
goal() {
    if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then
        printf '  goal %s <= %s: met (%s)\n' "$1" "$3" "$2"
    else
        printf '  goal %s <= %s: MISSED (%s)\n' "$1" "$3" "$2"
    fi
}

# timed NAME NS CMD...: runs CMD in namespace NS with its output in $work/NAME.out;
# appends "wall cpu peak_kb" to $work/NAME.times.
timed() {
    local name=$1 where=$2
    shift 2
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" ip netns exec "$where" "$@" \
        >"$work/$name.out" 2>"$work/$name.err" || true
    # time writes a line of its own first when the command exits non-zero.
    read -r wall user sys kb < <(tail -n 1 "$work/time")
    echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $kb" >>"$work/$name.times"
}
col() { awk -v c="$2" '{ print $c }' "$work/$1.times" | median; }
# pair_ratios A B COLUMN: the median of A/B over the pairs, on COLUMN.
pair_ratios() {
    paste -d' ' "$work/$1.times" "$work/$2.times" |
        awk -v c="$3" '{ if ($(c + 3) > 0) print $c / $(c + 3) }' | median | xargs printf '%.2f\n'
}
reset() { rm -f "$work/$1.times" "$work/$2.times"; }
summary() {
    local a=$1 b=$2 label=$3
    printf '  %-34s wall %6.2f s  cpu %6.2f s  peak %7d KB\n' "korvane-scan" "$(col "$a" 1)" "$(col "$a" 2)" "$(col "$a" 3)"
    printf '  %-34s wall %6.2f s  cpu %6.2f s  peak %7d KB\n' "$label" "$(col "$b" 1)" "$(col "$b" 2)" "$(col "$b" 3)"
    printf '  ratios (median of pairs): wall %s  cpu %s  peak memory %s\n' \
        "$(pair_ratios "$a" "$b" 1)" "$(pair_ratios "$a" "$b" 2)" "$(pair_ratios "$a" "$b" 3)"
}
report_rows() { grep -c "^$2" "$work/$1.out" || true; }
# KORVANE_PEERS_ONLY="2 3" runs only those sections.
want() { [ -z "${KORVANE_PEERS_ONLY:-}" ] || [[ " $KORVANE_PEERS_ONLY " == *" $1 "* ]]; }

if want 1; then
    echo "== 1. 127.0.0.0/16, all live (65,024 probed)"
    for a in $(seq 0 255); do for b in $(seq 1 254); do echo "127.0.$a.$b"; done; done >"$work/targets16"
    reset k16 f16
    rm -f "$work/k16h.times"
    # The history each run with it starts from: one earlier scan of the /16.
    XDG_DATA_HOME="$work/seed" ip netns exec "$ns" "$scan" --options "$work/options.ini" --only-ip --hide-dead -t 100 127.0.0.0 127.0.255.255 >/dev/null 2>&1 || true
    [ -f "$work/seed/korvane/history.sqlite" ] || { echo "  the seed history was not made"; status=1; }
    runs16=$((pairs > 10 ? pairs : 10))
    lost=0
    for i in $(seq "$runs16"); do
        timed k16 "$ns" "$scan" --options "$work/options.ini" --no-history --only-ip --hide-dead -t 100 127.0.0.0 127.0.255.255
        rows=$(report_rows k16 '127\.')
        [ "$rows" -eq 65024 ] || { lost=$((lost + 1)); echo "  run $i: found $rows of 65024"; }
        rm -rf "$work/hist"
        cp -a "$work/seed" "$work/hist"
        timed k16h "$ns" env XDG_DATA_HOME="$work/hist" "$scan" --options "$work/options.ini" --only-ip --hide-dead -t 100 127.0.0.0 127.0.255.255
        rows=$(report_rows k16h '127\.')
        [ "$rows" -eq 65024 ] || { lost=$((lost + 1)); echo "  run $i with the history: found $rows of 65024"; }
        [ ! -s "$work/k16h.err" ] || { echo "  run $i with the history: $(head -n 1 "$work/k16h.err")"; status=1; }
        timed f16 "$ns" fping -a -q -i 0 -r 0 -t 500 -f "$work/targets16"
        alive=$(wc -l <"$work/f16.out")
        [ "$alive" -eq 65024 ] || echo "  fping run $i: found $alive of 65024"
    done
    echo "  without the history (--no-history):"
    summary k16 f16 "fping -a -q -i 0 -r 0 -t 500"
    echo "  with the history saved:"
    summary k16h f16 "fping -a -q -i 0 -r 0 -t 500"
    echo "  korvane-scan found all 65,024 in $((2 * runs16 - lost)) of $((2 * runs16)) runs"
    [ "$lost" -eq 0 ] || status=1
    goal "wall ratio" "$(pair_ratios k16 f16 1)" 0.3
    goal "cpu ratio" "$(pair_ratios k16 f16 2)" 1.0
    goal "peak memory ratio (dead hosts hidden)" "$(pair_ratios k16 f16 3)" 1.0
    goal "wall ratio, history saved" "$(pair_ratios k16h f16 1)" 0.45
    goal "peak memory ratio, history saved" "$(pair_ratios k16h f16 3)" 1.25
fi

if want 2; then
    echo "== 2. 127.0.9.0/24, every third host silent, 2000 ms"
    silent=()
    for b in $(seq 3 3 252); do silent+=("127.0.9.$b"); done
    "$testbed/loopns-silent.sh" "$ns" "${silent[@]}"
    seq 1 254 | sed 's/^/127.0.9./' >"$work/targets24"
    live24=$((254 - ${#silent[@]}))
    reset k24 f24
    for i in $(seq "$pairs"); do
        timed k24 "$ns" "$scan" --options "$work/options.ini" --no-history --only-ip --hide-dead -t 256 --ip-timeout 2000 127.0.9.0 127.0.9.255
        rows=$(report_rows k24 '127\.')
        [ "$rows" -eq "$live24" ] || { echo "  run $i: found $rows of $live24"; status=1; }
        timed f24 "$ns" fping -a -q -i 0 -r 0 -t 2000 -f "$work/targets24"
    done
    summary k24 f24 "fping -a -q -i 0 -r 0 -t 2000"
    goal "-t 256 wall ratio" "$(pair_ratios k24 f24 1)" 1.1
    reset k40 none
    for i in 1 2 3; do
        timed k40 "$ns" "$scan" --options "$work/options.ini" --no-history --only-ip --hide-dead -t 40 --ip-timeout 2000 127.0.9.0 127.0.9.255
    done
    bound=$(((254 + 39) / 40 * 2))
    printf '  -t 40: %.2f s; the worker bound ceil(254/40) x 2 s = %d s\n' "$(col k40 1)" "$bound"
    goal "-t 40 time / worker bound" "$(ratio "$(col k40 1)" "$bound")" 1.1
fi

if want 3; then
    echo "== 3. ports 1-65535 on 127.0.0.1, three listeners"
    listen_ports="22 80 8080"
    ip netns exec "$ns" python3 -c 'import socket, sys, time; s = [socket.create_server(("127.0.0.1", int(p)), backlog=4096) for p in sys.argv[1:]]; time.sleep(3600)' $listen_ports &
    pids+=($!)
    sleep 1
    reset kp np
    for i in $(seq "$pairs"); do
        timed kp "$ns" "$scan" --options "$work/options.ini" --no-history -p 1-65535 --parallel 64 127.0.0.1 127.0.0.1
        timed np "$ns" nmap -sT -p- -n -Pn 127.0.0.1
    done
    kopen=$(awk '/^127\.0\.0\.1 /{ print substr($0, 101) }' "$work/kp.out" | tr -d ' \r' | tr ',' ' ' | xargs -n1 | sort -n | xargs)
    nopen=$(awk -F/ '/^[0-9]+\/tcp +open/{ print $1 }' "$work/np.out" | sort -n | xargs)
    summary kp np "nmap -sT -p- -n -Pn"
    echo "  open ports: korvane-scan [$kopen], nmap [$nopen]"
    [ "$kopen" = "$nopen" ] || { echo "  open ports DIFFER"; status=1; }
    goal "wall ratio" "$(pair_ratios kp np 1)" 0.5
fi

if want 4; then
    echo "== 4. NetBIOS over a /24 LAN: 2 name servers, 1 host without, 251 empty addresses"
    "$testbed/lan-up.sh" "$lan" 3 "$net" >/dev/null
    for h in 2 3; do
        pids+=("$("$testbed/nbt-nmbd.sh" "$lan-h$h" "KVPEER$h" KVBENCH "$work/nmbd$h")")
    done
    for h in 2 3; do
        for _ in $(seq 60); do
            ip netns exec "$lan-scan" nmblookup -A "$net.$h" >/dev/null 2>&1 && break
            sleep 0.5
        done
    done
    reset kn nn
    for i in $(seq "$pairs"); do
        timed kn "$lan-scan" "$scan" --options "$work/options.ini" --no-history --hide-dead -t 256 --parallel 64 --ip-timeout 1000 "$net.0" "$net.255"
        timed nn "$lan-scan" nbtscan -q -s : "$net.0/24"
    done
    knames=$(awk -v n="$net." 'index($0, n) == 1 { h = substr($0, 41, 20); gsub(/ +$/, "", h); if (h != "N/A" && h != "") print h }' "$work/kn.out" | sort | xargs)
    nnames=$(awk -F: '{ gsub(/ +$/, "", $2); if ($2 != "") print $2 }' "$work/nn.out" | sort | xargs)
    summary kn nn "nbtscan (1000 ms)"
    echo "  names: korvane-scan [$knames], nbtscan [$nnames]"
    [ "$knames" = "$nnames" ] || { echo "  names DIFFER"; status=1; }
    goal "wall ratio" "$(pair_ratios kn nn 1)" 1.0
    # What a new user gets: no option but the range.
    reset kd nd
    for i in $(seq "$pairs"); do
        timed kd "$lan-scan" "$scan" --options "$work/options.ini" --no-history --hide-dead "$net.0" "$net.255"
        timed nd "$lan-scan" nbtscan -q -s : "$net.0/24"
    done
    dnames=$(awk -v n="$net." 'index($0, n) == 1 { h = substr($0, 41, 20); gsub(/ +$/, "", h); if (h != "N/A" && h != "") print h }' "$work/kd.out" | sort | xargs)
    summary kd nd "nbtscan, korvane-scan with its defaults"
    echo "  names: korvane-scan [$dnames], nbtscan [$nnames]"
    [ "$dnames" = "$nnames" ] || { echo "  names DIFFER"; status=1; }
    goal "wall ratio, defaults" "$(pair_ratios kd nd 1)" 0.6
fi

if want 5; then
    echo "== 5. the window: 127.0.0.0/16 with dead hosts shown, host information and 5 ports, --parallel 256"
    window="$build/bench/bench_window_sweep"
    if [ -x "$window" ]; then
        ip netns exec "$ns" env QT_QPA_PLATFORM=offscreen KORVANE_BENCH_PORTS=21,22,80,139,445 \
            KORVANE_BENCH_PARALLEL=256 "$window" --benchmark_format=json >"$work/window.json" 2>/dev/null || true
        read -r rows sweep stall p99 < <(python3 -c 'import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print(int(b["rows"]), b["sweep_s"], b["max_stall_ms"], b["p99_stall_ms"])' "$work/window.json")
        printf '  %d rows, sweep %.1f s, longest event-loop stall %.0f ms, 99th percentile %.1f ms\n' \
            "$rows" "$sweep" "$stall" "$p99"
        goal "sweep seconds" "$sweep" 10
        goal "longest stall ms" "$stall" 50
        goal "99th percentile stall ms" "$p99" 16
    else
        echo "  $window not built (benchmarks off)"
    fi
fi

exit $status
