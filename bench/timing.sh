# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmarks that time whole commands in a namespace LAN.
# Needs $work (a folder of the script's own) and $lan (the LAN's prefix:
# commands run in $lan-scan).

# one NAME COMMAND...: runs COMMAND in the scanner's namespace; its output
# goes to $work/NAME.out (the last run's), "wall cpu peak_kb" to a line of
# $work/NAME.times.
one() {
    local name=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" ip netns exec "$lan-scan" "$@" \
        >"$work/$name.out" 2>"$work/$name.err" || true
    # time puts a line of its own first when the command fails.
    tail -n 1 "$work/time" | awk '{ print $1, $2 + $3, $4 }' >>"$work/$name.times"
}
median_of() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# figure NAME COLUMN: the median of one column (1 wall, 2 cpu, 3 peak) of NAME's runs.
figure() { awk -v c="$2" '{ print $c }' "$work/$1.times" | median_of; }
# ratio_of A B COLUMN: median of A / B, run by run.
ratio_of() {
    paste -d' ' "$work/$1.times" "$work/$2.times" |
        awk -v c="$3" '{ if ($(c + 3) > 0) print $c / $(c + 3) }' | median_of | xargs printf '%.2f'
}
