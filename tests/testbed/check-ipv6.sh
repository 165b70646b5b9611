#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/check-ipv6.sh            (ctest: testbed_ipv6)
#
# The IPv6 test bed does what its scripts say, in namespaces of its own
# (names carry this script's PID; nothing leaves them):
#   loopns-up.sh --local6: every address of the /112 and ::1 answer echo, the
#     next block does not;
#   lan6-up.sh on a LAN of three hosts and a router with one far host: the
#     global and link-local addresses answer at once, the host told to drop
#     echo does not, a routed far host does, the listeners take connections
#     over IPv6 and lan-down.sh ends them and removes every namespace.
# Exits 77 (skipped) without root, unless KORVANE_REQUIRE_NETNS is set.
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "check-ipv6.sh: needs root for its namespaces"
    [ -n "${KORVANE_REQUIRE_NETNS:-}" ] && exit 1
    exit 77
fi
for tool in fping nsenter ss; do
    command -v "$tool" >/dev/null || { echo "check-ipv6.sh: $tool missing (scripts/deps.sh --test)"; exit 1; }
done

loop="kvc6l$$"
lan="kvc6$$"
failures=0
cleanup() {
    "$here/loopns-down.sh" "$loop" >/dev/null 2>&1
    "$here/lan-down.sh" "$lan" >/dev/null 2>&1
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# alive NS ADDR...: the addresses that answer one echo request from NS, sorted.
alive() {
    local ns=$1
    shift
    ip netns exec "$ns" fping -6 -a -r 1 -t 300 "$@" 2>/dev/null | sort
}
expect_alive() {
    local ns=$1 want=$2
    shift 2
    local got
    got=$(alive "$ns" "$@" | xargs)
    [ "$got" = "$want" ] || fail "from $ns: alive [$got], wanted [$want]"
}
# connects NS ADDR PORT: a TCP connection from NS is accepted.
connects() { ip netns exec "$1" timeout 5 bash -c "exec 3<>/dev/tcp/$2/$3" 2>/dev/null; }

echo "== loopns-up.sh --local6"
"$here/loopns-up.sh" "$loop" --local6 2001:db8:aa::/112 || fail "loopns-up.sh --local6"
expect_alive "$loop" "2001:db8:aa::0 2001:db8:aa::1234 2001:db8:aa::ffff ::1" \
    ::1 2001:db8:aa::0 2001:db8:aa::1234 2001:db8:aa::ffff 2001:db8:aa::1:0 2001:db8:ab::1
# Again: the route is replaced, not added twice.
"$here/loopns-up.sh" "$loop" --local6 2001:db8:aa::/112 || fail "loopns-up.sh --local6, twice"
"$here/loopns-up.sh" "$loop" --bogus 2>/dev/null && fail "loopns-up.sh takes an unknown option"
"$here/loopns-down.sh" "$loop"
ip netns list | grep -q "^$loop\b" && fail "$loop is still there"

echo "== lan6-up.sh"
"$here/lan-up.sh" "$lan" 3 10.203.0 >/dev/null || fail "lan-up.sh"
"$here/router-up.sh" "$lan" 1 10.203.0 10.204.0 >/dev/null || fail "router-up.sh"
"$here/lan6-up.sh" "$lan" --drop-echo h3 --listen h2:8080 --listen f2:2222 || fail "lan6-up.sh"
# h2, h3, h4 at ::10, ::11, ::12 (h3 drops echo), the router at ::ff and
# FAR6::1, f2 at FAR6::10, behind it.
expect_alive "$lan-scan" "2001:db8:1::10 2001:db8:1::12 2001:db8:1::ff 2001:db8:2::1 2001:db8:2::10" \
    2001:db8:1::10 2001:db8:1::11 2001:db8:1::12 2001:db8:1::13 2001:db8:1::ff 2001:db8:2::1 \
    2001:db8:2::10 2001:db8:2::11
# Each host's link-local address, through the scanner's zone.
for h in h2 h4; do
    ll=$(ip -n "$lan-$h" -6 -o addr show dev eth0 scope link | awk '{ sub(/\/.*/, "", $4); print $4 }')
    [ -n "$ll" ] || { fail "$h has no link-local address"; continue; }
    expect_alive "$lan-scan" "$ll%eth0" "$ll%eth0"
done
[ -z "$(ip -n "$lan-scan" -6 addr show tentative)" ] || fail "the scanner has tentative addresses"
connects "$lan-scan" 2001:db8:1::10 8080 || fail "no connection to [2001:db8:1::10]:8080"
connects "$lan-scan" 2001:db8:2::10 2222 || fail "no connection to [2001:db8:2::10]:2222"
connects "$lan-scan" 2001:db8:1::12 8080 && fail "h4 takes connections on 8080"
# The listener is IPv6 only.
connects "$lan-scan" 10.203.0.2 8080 && fail "h2's listener takes IPv4"
# Again, with the same options: nothing changes, no second listener.
"$here/lan6-up.sh" "$lan" --drop-echo h3 --listen h2:8080 --listen f2:2222 || fail "lan6-up.sh, twice"
[ "$(wc -l </run/korvane-testbed/"$lan".pids)" -eq 2 ] || fail "a listener was started twice"
"$here/lan6-up.sh" "$lan" --listen h2:http 2>/dev/null && fail "lan6-up.sh takes a port that is no number"
"$here/lan6-up.sh" "$lan" --net6 2001:db8:1::/120 2>/dev/null && fail "lan6-up.sh takes NET6 with a length"
"$here/lan6-up.sh" "${lan}x" 2>/dev/null && fail "lan6-up.sh runs without a LAN"

pids=$(awk '{ print $1 }' /run/korvane-testbed/"$lan".pids | xargs)
"$here/lan-down.sh" "$lan"
for p in $pids; do
    kill -0 "$p" 2>/dev/null && fail "listener $p still runs"
done
[ -e /run/korvane-testbed/"$lan".pids ] && fail "the PID file is still there"
ip netns list | grep -q "^$lan-" && fail "namespaces of $lan are still there"

[ "$failures" -eq 0 ] && echo "check-ipv6.sh: all well"
[ "$failures" -eq 0 ]
