#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The one list of Debian packages the project needs.
#   scripts/deps.sh          build and run the program
#   scripts/deps.sh --test   also the test bed (namespaces, nft, NetBIOS server, ...)
#   scripts/deps.sh --bench  also the tools the benchmarks compare against
#   scripts/deps.sh --package  also what building and testing the Debian package needs
# Installs only what is missing; does nothing when everything is there.
set -euo pipefail

# qt6-tools-dev, qt6-tools-dev-tools and qt6-l10n-tools: CMake's Qt6::LinguistTools
# (lupdate, lrelease), which build the translations into the programs.
# libc-ares-dev: the name lookups that the probe loop drives (the package's
# libc-ares2 dependency comes from dpkg-shlibdeps).
# libsqlite3-dev: the header only; the history's save calls the SQLite library
# that Qt's SQLite driver loaded, so the program links nothing of it.
BUILD_PKGS=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
            qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libgl-dev fonts-wqy-microhei
            libc-ares-dev libsqlite3-dev)
# What the program uses at run time when it is there (it works without):
# the IEEE registries that name an adapter's maker; the Qt SQL drivers of the
# scan history (SQLite, and PostgreSQL for a shared one); Qt's own
# translations (the buttons of its dialogs in the user's language).
RUN_PKGS=(ieee-data libqt6sql6-sqlite libqt6sql6-psql qt6-translations-l10n)
# postgresql: the history's tests start a server of their own from its
# binaries (the package's system service is never started, see below).
# avahi-daemon: the multicast DNS responder of the name and service tests,
# started only inside their namespaces (tests/testbed/mdns-avahi.sh); its
# system service is never started either.
# fping and python3: the IPv6 test bed's own check (echo from a namespace) and
# its TCP listeners (tests/testbed/lan6-up.sh --listen).
TEST_PKGS=(iproute2 nftables samba samba-common-bin procps libclang-rt-14-dev clang postgresql
           avahi-daemon bash-completion fping python3)
BENCH_PKGS=(libbenchmark-dev fping nmap nbtscan arp-scan time python3)
# make package (dpkg-shlibdeps, file) and make package-test (a bare Debian
# root, the validators of the package and its installed files, the manual
# page reader).
PACKAGE_PKGS=(dpkg-dev file debootstrap desktop-file-utils appstream man-db groff-base
              libcap2-bin util-linux bash-completion lintian)

want=("${BUILD_PKGS[@]}" "${RUN_PKGS[@]}")
for arg in "$@"; do
    case "$arg" in
    --test) want+=("${TEST_PKGS[@]}") ;;
    --bench) want+=("${TEST_PKGS[@]}" "${BENCH_PKGS[@]}") ;;
    --package) want+=("${PACKAGE_PKGS[@]}") ;;
    *) echo "usage: $0 [--test] [--bench] [--package]" >&2; exit 2 ;;
    esac
done
# Benchmarks are built with the tests, so the library is always wanted.
want+=(libbenchmark-dev)

missing=()
for p in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

# Packages that ship system services (samba's nmbd, postgresql, avahi-daemon) must not
# start them: a user's machine must never get a NetBIOS, database or multicast DNS
# server from our test bed.
policy=/usr/sbin/policy-rc.d
placed_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    placed_policy=1
fi
cleanup() { if [ "$placed_policy" = 1 ]; then $SUDO rm -f "$policy"; fi; }
trap cleanup EXIT

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
