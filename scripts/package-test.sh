#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# make package-test: builds the Debian package, installs it with apt into a
# bare Debian root made for the purpose, uses it there as a normal user,
# checks the installed desktop entry, AppStream data, manual pages and shell
# completion, then purges it and checks that nothing of it is left.
#   scripts/package-test.sh [BUILD]
# The root (BUILD/package-root) is kept between runs, bare again after each,
# with apt's downloads, so a second run fetches nothing; remove it to start
# afresh. Needs root (debootstrap, chroot); runs itself with sudo otherwise.
# Network: the Debian mirror that this machine's apt uses, nothing else; the
# one scan it runs is of 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SUITE=bookworm
TEST_USER=korvtest

say() { printf '== %s\n' "$*"; }
fail() {
    printf 'package-test: FAIL: %s\n' "$*" >&2
    exit 1
}

if [ "$(id -u)" -ne 0 ]; then
    # The package is built as the caller, so the build folder stays theirs.
    cmake --build "$BUILD" --target package
    export KORVANE_PACKAGE_BUILT=1
    exec sudo --preserve-env=KORVANE_PACKAGE_BUILT "$0" "$@"
fi
if [ -z "${KORVANE_PACKAGE_BUILT:-}" ]; then
    say "building the package"
    cmake --build "$BUILD" --target package
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
deb=$BUILD/korvane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no package $deb"
deb=$(realpath "$deb")

# Debian's checks of the package itself: any error or warning fails.
say "lintian $(basename "$deb")"
lintian --allow-root --fail-on error,warning "$deb" || fail "lintian"
ROOT=$(realpath -m "$BUILD/package-root")
work=$(mktemp -d)

mirror=${KORVANE_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
    mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
        head -n1)
    mirror=${mirror:-http://deb.debian.org/debian}
fi

in_root() { chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"; }
as_user() { chroot "$ROOT" setpriv --reuid="$TEST_USER" --regid="$TEST_USER" --init-groups \
    env -i PATH=/usr/bin:/bin HOME=/home/$TEST_USER LANG=C.UTF-8 "$@"; }

gui_pid=
cleanup() {
    if [ -n "$gui_pid" ] && kill -0 "$gui_pid" 2>/dev/null; then
        kill -KILL "$gui_pid" 2>/dev/null || true
    fi
    if mountpoint -q "$ROOT/proc" 2>/dev/null; then
        timeout 30 umount "$ROOT/proc" || umount -l "$ROOT/proc" || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$ROOT/.bare-root-made" ]; then
    say "making a bare $SUITE root in $ROOT from $mirror"
    rm -rf "$ROOT"
    mkdir -p "$ROOT"
    debootstrap --variant=minbase "$SUITE" "$ROOT" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -n 30 "$work/debootstrap.log" >&2; fail "debootstrap"; }
    # No service of any package starts inside the root.
    printf '#!/bin/sh\nexit 101\n' >"$ROOT/usr/sbin/policy-rc.d"
    chmod 755 "$ROOT/usr/sbin/policy-rc.d"
    # The host's own name is answered from the root's hosts file: the window
    # looks it up at start, and no query may leave for a name server.
    printf '127.0.0.1 localhost %s\n' "$(hostname)" >"$ROOT/etc/hosts"
    in_root useradd --create-home --shell /bin/bash "$TEST_USER"
    touch "$ROOT/.bare-root-made"
fi
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
mountpoint -q "$ROOT/proc" || mount -t proc proc "$ROOT/proc"

# Everything but apt's and dpkg's own books, logs and caches.
snapshot() {
    (cd "$ROOT" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./tmp \
        -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log \
        -o -path ./etc/ld.so.cache -o -path ./etc/resolv.conf \) -prune -o -print | sort)
}
snapshot >"$work/before"

if [ -z "$(find "$ROOT/var/lib/apt/lists" -maxdepth 1 -name '*_Packages*' -mtime -1 2>/dev/null)" ]; then
    say "apt-get update in the root"
    in_root apt-get update -qq
fi

say "installing $(basename "$deb") with apt"
cp "$deb" "$ROOT/tmp/"
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" \
    >"$work/install.log" 2>&1 || { tail -n 30 "$work/install.log" >&2; fail "apt-get install"; }
rm -f "$ROOT/tmp/$(basename "$deb")"
grep -i 'korvane:' "$work/install.log" || true
[ "$(in_root dpkg-query -W -f='${Status}' korvane)" = "install ok installed" ] ||
    fail "korvane is not installed"

say "running the programs as $TEST_USER"
scan_version=$(as_user korvane-scan --version) || fail "korvane-scan --version exited $?"
[ "$scan_version" = "korvane-scan $version" ] || fail "korvane-scan --version printed '$scan_version'"
out=$(as_user korvane --version) || fail "korvane --version exited $?"
[ "$out" = "korvane $version" ] || fail "korvane --version printed '$out'"
as_user korvane-scan --help >"$work/help" || fail "korvane-scan --help exited $?"
head -n1 "$work/help" | grep -q '^Usage: korvane-scan ' || fail "korvane-scan --help: $(head -n1 "$work/help")"
echo "korvane-scan --version: $scan_version"

# The post-install step's right to raw sockets: cap_net_raw for both
# programs (ARP discovery's AF_PACKET socket needs it whatever
# ping_group_range allows), when the file system keeps capabilities at all.
caps=$(in_root getcap /usr/bin/korvane-scan /usr/bin/korvane)
touch "$ROOT/tmp/capcheck"
if in_root setcap cap_net_raw+ep /tmp/capcheck 2>/dev/null; then
    for program in korvane korvane-scan; do
        grep -q "/usr/bin/$program cap_net_raw=ep" <<<"$caps" ||
            fail "$program lacks cap_net_raw: '$caps'"
    done
    echo "cap_net_raw given to both programs"
else
    grep -q 'could not give' "$work/install.log" ||
        fail "setcap cannot work here, and the post-install step did not say so"
    echo "this file system keeps no capabilities (noted by the post-install step)"
fi
rm -f "$ROOT/tmp/capcheck"
# One echo to the loopback address, as the user: the right works.
if as_user korvane-scan --only-ip --hide-dead --ip-timeout 2000 127.0.0.1 >"$work/scan" 2>"$work/scan.err"; then
    grep -q '^127\.0\.0\.1 ' "$work/scan" || fail "the loopback scan found nothing: $(cat "$work/scan")"
    echo "a loopback scan as $TEST_USER: 127.0.0.1 answers"
else
    echo "a loopback scan as $TEST_USER could not ping: $(cat "$work/scan.err")"
fi

# The window, installed and run by root, who can write to /usr/bin: its
# options go to root's configuration folder all the same.
say "the window as root, offscreen, closed by SIGTERM"
chroot "$ROOT" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 TMPDIR=/tmp \
    QT_QPA_PLATFORM=offscreen korvane >"$work/gui.log" 2>&1 &
gui_pid=$!
for _ in $(seq 300); do
    compgen -G "$ROOT/tmp/korvane-0-*" >/dev/null && break
    kill -0 "$gui_pid" 2>/dev/null || break
    sleep 0.1
done
compgen -G "$ROOT/tmp/korvane-0-*" >/dev/null || { cat "$work/gui.log" >&2; fail "the window did not start"; }
kill -TERM "$gui_pid"
for _ in $(seq 300); do
    kill -0 "$gui_pid" 2>/dev/null || break
    sleep 0.1
done
rc=0
wait "$gui_pid" || rc=$?
gui_pid=
rm -f "$ROOT"/tmp/korvane-0-*
[ "$rc" -eq 0 ] || { cat "$work/gui.log" >&2; fail "the window exited $rc"; }
[ -f "$ROOT/root/.config/korvane/options.ini" ] || fail "no /root/.config/korvane/options.ini"
[ ! -e "$ROOT/usr/bin/options.ini" ] || fail "options.ini was written into /usr/bin"
echo "options saved in /root/.config/korvane/options.ini, none in /usr/bin"
# What the programs saved for their users is theirs, not the package's.
rm -rf "$ROOT/root/.config" "$ROOT/home/$TEST_USER/.config" "$ROOT/home/$TEST_USER/.local"

say "checking the installed files"
copyright=$ROOT/usr/share/doc/korvane/copyright
head -n1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "no machine-readable $copyright"
grep -q '/usr/share/common-licenses/GPL-3' "$copyright" || fail "$copyright names no GPL-3 text"
id=org.example.korvane.Korvane
desktop-file-validate "$ROOT/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$ROOT/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
    png=$ROOT/usr/share/icons/hicolor/$size/apps/$id.png
    file "$png" | grep -q "PNG image data, ${size/x/ x }," || fail "icon $size: $(file "$png")"
done
[ -f "$ROOT/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
for page in korvane korvane-scan; do
    file=$ROOT/usr/share/man/man1/$page.1.gz
    MANWIDTH=80 man --warnings -l "$file" >"$work/$page.txt" 2>"$work/$page.err" || fail "man -l $page"
    [ ! -s "$work/$page.err" ] || { cat "$work/$page.err" >&2; fail "man -l $page warns"; }
    grep -q '^NAME' "$work/$page.txt" || fail "man -l $page: no NAME section"
    echo "man -l $page: $(wc -l <"$work/$page.txt") lines"
done
bash tests/dist/completion.sh "$ROOT/usr/share/bash-completion/completions/korvane-scan" ||
    fail "the installed completion"

say "purging the package and what it pulled in"
in_root dpkg-query -L korvane >"$work/files"
in_root apt-get purge -y -qq korvane >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge"; }
in_root apt-get autoremove --purge -y -qq >>"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log" >&2; fail "apt-get autoremove"; }
while read -r path; do
    [ -d "$ROOT$path" ] && continue # shared folders such as /usr/bin
    [ ! -e "$ROOT$path" ] || fail "left after purge: $path"
done <"$work/files"
snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after" >"$work/diff"; then
    cat "$work/diff" >&2
    fail "the root is not as it was before the install"
fi
left=$(find "$ROOT" -xdev -path "$ROOT/proc" -prune -o -iname '*korvane*' -print)
[ -z "$left" ] || fail "left after purge: $left"
echo "nothing left: the root is as before the install"
echo "package-test: all checks passed"
