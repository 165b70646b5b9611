#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/loopns-down.sh NAME
#
# Removes the namespace NAME made by loopns-up.sh and its /etc/netns/NAME files.
# Idempotent: a missing namespace is fine. Needs root.
set -uo pipefail
name=${1:?usage: loopns-down.sh NAME}
if ip netns list | awk '{print $1}' | grep -qx -- "$name"; then
    ip netns del "$name"
fi
rm -rf "/etc/netns/$name"
exit 0
