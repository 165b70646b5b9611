#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/nbt-nmbd.sh NS NETBIOS_NAME WORKGROUP DIR
#
# Starts Samba's NetBIOS name server (nmbd) inside the network namespace NS,
# in the foreground of its own process (not a daemon), answering on eth0 of
# NS only. Its configuration, locks, state, cache, pid file and logs all live
# in DIR, so nothing of the system's Samba set-up is read or touched.
# Prints nmbd's PID; stop it with `kill PID`. Needs root.
set -euo pipefail
ns=${1:?usage: nbt-nmbd.sh NS NAME WORKGROUP DIR}
name=${2:?usage: nbt-nmbd.sh NS NAME WORKGROUP DIR}
group=${3:?usage: nbt-nmbd.sh NS NAME WORKGROUP DIR}
dir=${4:?usage: nbt-nmbd.sh NS NAME WORKGROUP DIR}
command -v nmbd >/dev/null || { echo "nbt-nmbd.sh: nmbd not installed (samba)" >&2; exit 3; }
mkdir -p "$dir"
cat >"$dir/smb.conf" <<CONF
[global]
netbios name = $name
workgroup = $group
interfaces = eth0
bind interfaces only = yes
lock directory = $dir
state directory = $dir
cache directory = $dir
pid directory = $dir
private dir = $dir
ncalrpc dir = $dir/ncalrpc
log file = $dir/log.nmbd
max log size = 0
local master = no
domain master = no
preferred master = no
wins support = no
dns proxy = no
disable netbios = no
CONF
ip netns exec "$ns" nmbd --foreground --no-process-group --configfile="$dir/smb.conf" \
    </dev/null >"$dir/stdout.log" 2>&1 &
echo $!
