#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/lan-down.sh PREFIX
#
# Removes every namespace made by lan-up.sh PREFIX (PREFIX-hub, PREFIX-scan,
# PREFIX-h*), by router-up.sh PREFIX (PREFIX-rt, PREFIX-fhub, PREFIX-f*) and
# the point-to-point peers a test adds (PREFIX-p*), and their /etc/netns
# files. Idempotent. Needs root.
set -uo pipefail
prefix=${1:?usage: lan-down.sh PREFIX}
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
