#!/usr/bin/env bash
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
# Runs the node status parser fuzzer for SECONDS (default FUZZ_SECONDS or 120)
# on a scratch copy of the kept corpus, so new finds do not litter the tree.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [SECONDS]}
seconds=${2:-${FUZZ_SECONDS:-120}}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus/node_status/* "$work"/
"$build"/fuzz/fuzz_node_status -max_len=500 -max_total_time="$seconds" \
    -print_final_stats=1 "$work"

# Then the port list parser for as long, on its own scratch copy.
mkdir "$work"/port_list
cp "$here"/corpus/port_list/* "$work"/port_list/
"$build"/fuzz/fuzz_port_list -max_len=2047 -max_total_time="$seconds" \
    -print_final_stats=1 "$work"/port_list
