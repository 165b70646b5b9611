#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/lan-down.sh PREFIX
#
# Removes every namespace made by lan-up.sh PREFIX (PREFIX-hub, PREFIX-scan,
# PREFIX-h*), by router-up.sh PREFIX (PREFIX-rt, PREFIX-fhub, PREFIX-f*) and
# the point-to-point peers a test adds (PREFIX-p*), and their /etc/netns
# files. The TCP listeners lan6-up.sh PREFIX started are ended first, each
# by the PID it recorded and only while that process is still in the
# namespace it was started in. Idempotent. Needs root.
set -uo pipefail
prefix=${1:?usage: lan-down.sh PREFIX}
pids=/run/korvane-testbed/$prefix.pids
if [ -f "$pids" ]; then
    ended=()
    while read -r pid ns; do
        [[ $pid =~ ^[0-9]+$ ]] || continue
        # A PID that was handed on to another process is not ours to end.
        [ "$(ip netns identify "$pid" 2>/dev/null)" = "$ns" ] || continue
        kill "$pid" 2>/dev/null && ended+=("$pid")
    done <"$pids"
    for pid in "${ended[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -f "$pids"
fi
for ns in $(ip netns list | awk '{print $1}'); do
    case "$ns" in
    "$prefix-hub" | "$prefix-scan" | "$prefix"-h[0-9]* | "$prefix-rt" | "$prefix-fhub" | \
        "$prefix"-f[0-9]* | "$prefix"-p[0-9]*)
        ip netns del "$ns"
        rm -rf "/etc/netns/$ns"
        ;;
    esac
done
rm -rf "/etc/netns/$prefix-hub" "/etc/netns/$prefix-scan"
exit 0
