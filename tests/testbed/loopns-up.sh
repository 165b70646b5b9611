#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/loopns-up.sh NAME
#
# Creates the network namespace NAME with nothing but `lo` up, so the whole of
# 127.0.0.0/8 answers inside it and no packet can leave it. Unprivileged ICMP
# sockets are allowed inside (net.ipv4.ping_group_range). Also writes
# /etc/netns/NAME/hosts (localhost only) and /etc/netns/NAME/resolv.conf
# (nameserver 127.0.0.1, where nothing listens), which `ip netns exec NAME`
# puts in place of the host's, so name lookups there never reach a resolver.
# Add lines to /etc/netns/NAME/hosts as a test needs them.
#
# Idempotent. Make addresses silent with loopns-silent.sh; remove everything
# with loopns-down.sh NAME. Needs root.
set -euo pipefail
name=${1:?usage: loopns-up.sh NAME}

if ! ip netns list | awk '{print $1}' | grep -qx -- "$name"; then
    ip netns add "$name"
fi
ip -n "$name" link set lo up
ip netns exec "$name" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"

mkdir -p "/etc/netns/$name"
[ -f "/etc/netns/$name/hosts" ] || printf '127.0.0.1\tlocalhost\n' >"/etc/netns/$name/hosts"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/$name/resolv.conf"
