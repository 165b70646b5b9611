#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/dist/translations.sh LUPDATE LUPDATE_PROJECT_CMAKE GENERATOR_SCRIPT TS_FILE...
# Every translation file holds every text of the sources, translated: lupdate
# is run over the sources into a copy of each file, which must come out the
# same and hold no unfinished entry.
set -euo pipefail
lupdate=${1:?lupdate}
project=${2:?lupdate project}
generate=${3:?project generator}
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -DIN_FILE="$project" -DOUT_FILE="$work/project.json" -P "$generate" >/dev/null
failed=0
for ts in "$@"; do
    copy="$work/$(basename "$ts")"
    cp "$ts" "$copy"
    "$lupdate" -project "$work/project.json" -no-obsolete -locations none -ts "$copy" \
        >"$work/lupdate.log" 2>&1 || { cat "$work/lupdate.log"; exit 1; }
    if grep -q "cannot be called without context" "$work/lupdate.log"; then
        grep "cannot be called without context" "$work/lupdate.log"
        failed=1
    fi
    if ! cmp -s "$ts" "$copy"; then
        echo "$ts is behind the sources (run: cmake --build BUILD --target update_translations):"
        diff "$ts" "$copy" | grep '^>' | grep '<source>' | head -n 20 || true
        failed=1
    fi
    if grep -q 'type="unfinished"' "$copy"; then
        echo "$ts has untranslated texts:"
        grep -B2 'type="unfinished"' "$copy" | grep '<source>' | head -n 20 || true
        failed=1
    fi
done
exit "$failed"
