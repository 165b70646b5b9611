#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/testbed/mdns-avahi.sh NS HOSTNAME DIR [SERVICE_FILE...]
#
# Starts avahi-daemon inside the network namespace NS as the multicast DNS
# responder of HOSTNAME.local, answering on eth0 of NS only, over IPv4, with
# no D-Bus, no wide-area lookups and no reflector. It runs in the foreground
# of its own process (not a daemon), as root, without chroot, in a mount
# namespace of its own: there /run is an empty tmpfs, /run/avahi-daemon (its
# pid file and socket) is DIR/run, /etc/avahi/services is DIR/services
# holding copies of the SERVICE_FILEs (avahi's XML service format) and
# /etc/avahi/hosts is an empty file, so nothing of the system's avahi set-up
# is read or touched. Its configuration and log live in DIR.
#
# Waits (at most 30 s) until the host name and every service are
# established, then prints the daemon's PID; stop it with `kill PID`.
# Exit 3: avahi-daemon is not installed; 4: it did not come up (its log is
# DIR/avahi.log). Needs root.
set -euo pipefail
usage="usage: mdns-avahi.sh NS HOSTNAME DIR [SERVICE_FILE...]"
ns=${1:?$usage}
host=${2:?$usage}
dir=${3:?$usage}
shift 3
daemon=$(command -v avahi-daemon || true)
[ -n "$daemon" ] || [ ! -x /usr/sbin/avahi-daemon ] || daemon=/usr/sbin/avahi-daemon
[ -n "$daemon" ] || { echo "mdns-avahi.sh: avahi-daemon not installed" >&2; exit 3; }
[ -d /etc/avahi/services ] && [ -f /etc/avahi/hosts ] ||
    { echo "mdns-avahi.sh: avahi-daemon's /etc/avahi is incomplete" >&2; exit 3; }

mkdir -p "$dir/run" "$dir/services"
rm -f "$dir/run/"* "$dir/services/"*
: >"$dir/hosts"
for f in "$@"; do
    cp -- "$f" "$dir/services/$(basename -- "$f" .service).service"
done
cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=$host
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-aaaa-on-ipv4=no
publish-a-on-ipv6=no

[reflector]
enable-reflector=no

[rlimits]
CONF

log="$dir/avahi.log"
: >"$log"
# `ip netns exec` gives the command a mount namespace of its own already;
# unshare makes one more, private, so that none of these mounts can reach
# the system's.
ip netns exec "$ns" unshare --mount --propagation private -- sh -c '
    dir=$1 daemon=$2
    mount -t tmpfs -o mode=0755 kvavahi /run &&
        mkdir /run/avahi-daemon &&
        mount --bind "$dir/run" /run/avahi-daemon &&
        mount --bind "$dir/services" /etc/avahi/services &&
        mount --bind "$dir/hosts" /etc/avahi/hosts || exit 1
    exec "$daemon" --file="$dir/avahi-daemon.conf" --no-drop-root --no-chroot \
        --no-rlimits --no-proc-title
' mdns-avahi "$dir" "$daemon" </dev/null >>"$log" 2>&1 &
pid=$!

# The shell above execs the daemon, so $pid is avahi-daemon's own PID.
services=$#
for _ in $(seq 300); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "mdns-avahi.sh: avahi-daemon in $ns ended; see $log" >&2
        exit 4
    fi
    if grep -q "Server startup complete. Host name is $host\.local\." "$log" &&
        [ "$(grep -c 'successfully established' "$log")" -ge "$services" ]; then
        echo "$pid"
        exit 0
    fi
    if grep -q 'Host name conflict' "$log"; then
        break
    fi
    sleep 0.1
done
echo "mdns-avahi.sh: avahi-daemon in $ns did not establish $host.local and its services; see $log" >&2
kill "$pid" 2>/dev/null || true
exit 4
