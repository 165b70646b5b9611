#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: tests/dist/spdx.sh SOURCE_DIR
# Every source file of the tree names its licence in an SPDX line near its
# top (after a shebang or an XML declaration); lists the files that do not.
set -euo pipefail
root=${1:?usage: spdx.sh SOURCE_DIR}
cd "$root"
files=(CMakeLists.txt Makefile)
while IFS= read -r -d '' file; do
    files+=("$file")
done < <(find src tests bench fuzz scripts data .ci \( -name corpus -o -name ieee-data \) -prune \
    -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.h.in' -o -name '*.1.in' -o -name '*.sh' \
    -o -name CMakeLists.txt -o -name run -o -name postinst -o -name '*.py' \) -print0)
missing=0
for file in "${files[@]}"; do
    if ! head -n 3 "$file" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later'; then
        echo "no SPDX-License-Identifier line: $file"
        missing=$((missing + 1))
    fi
done
[ "$missing" -eq 0 ] || { echo "$missing of ${#files[@]} files without a licence line" >&2; exit 1; }
echo "all ${#files[@]} source files name their licence"
