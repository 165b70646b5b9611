#!/usr/bin/env bash
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
# Runs the node status parser fuzzer, then the INI reader one, each for
# SECONDS (default FUZZ_SECONDS or 120) on a scratch copy of its kept corpus,
# so new finds do not litter the tree.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [SECONDS]}
seconds=${2:-${FUZZ_SECONDS:-120}}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus/node_status/* "$work"/
"$build"/fuzz/fuzz_node_status -max_len=500 -max_total_time="$seconds" \
    -print_final_stats=1 "$work"

# The INI reader, on its own scratch corpus.
ini_work=$(mktemp -d)
trap 'rm -rf "$work" "$ini_work"' EXIT
cp "$here"/corpus/ini/* "$ini_work"/
"$build"/fuzz/fuzz_profile_file -max_len=4096 -max_total_time="$seconds" \
    -print_final_stats=1 "$ini_work"
