#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
# Runs the node status parser fuzzer, then the port list, INI reader,
# neighbour table, history location / options file, ARP message and DNS message ones, each for
# SECONDS (default FUZZ_SECONDS or 120) on a
# scratch copy of its kept corpus, so new finds do not litter the tree.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [SECONDS]}
seconds=${2:-${FUZZ_SECONDS:-120}}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() { # TARGET CORPUS MAX_LEN
    mkdir "$work/$2"
    cp "$here/corpus/$2"/* "$work/$2"/
    "$build/fuzz/$1" -max_len="$3" -max_total_time="$seconds" -print_final_stats=1 "$work/$2"
}
run fuzz_node_status node_status 500
run fuzz_port_list port_list 2047
run fuzz_profile_file ini 4096
run fuzz_neighbour_table neighbour 16384
run fuzz_history_settings history_settings 4096
run fuzz_arp_packet arp 128
run fuzz_dns_message dns 9216
