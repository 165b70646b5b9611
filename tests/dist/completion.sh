#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drives korvane-scan's bash completion as bash does: COMP_WORDS and
# COMP_CWORD set, the registered function called, COMPREPLY read.
#   completion.sh SCRIPT [BASH_COMPLETION]
# With bash-completion's main script given, files are completed through its
# _filedir; without, through the script's own fallback.
set -uo pipefail
export LC_ALL=C
script=$1
library=${2:-}

if [ -n "$library" ]; then
    if [ ! -f "$library" ]; then
        echo "SKIP: $library is not installed"
        exit 77
    fi
    # shellcheck disable=SC1090
    source "$library" || exit 1
fi
# shellcheck disable=SC1090
source "$script" || exit 1

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

registered=$(complete -p korvane-scan 2>/dev/null)
[[ $registered == *"-F _korvane_scan"* ]] || fail "no completion registered: '$registered'"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch hosts.lst hosts-old.lst report.txt
mkdir hostdir

# complete WORD... : the completions for the last word, sorted, one line.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _korvane_scan korvane-scan "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
    local want=$1
    shift
    local got
    got=$(complete_words "$@")
    [ "$got" = "$want" ] || fail "'$*': got '$got', want '$want'"
}

# Every option, long and short.
all=$(complete_words korvane-scan -)
for option in --list --options -t --threads --ip-timeout --port-timeout --parallel -p --ports \
    --only-ip --discovery --tcp-ping-ports --names --no-services -4 -6 -46 --show-dead --hide-dead -o --output --format \
    --stats --history --diff \
    --history-db --no-history -h --help --version; do
    [[ " $all " == *" $option "* ]] || fail "option $option is not offered: '$all'"
done
expect "--format" korvane-scan --for
expect "--hide-dead --history --history-db" korvane-scan 127.0.0.1 --hi
expect "--version" korvane-scan --list hosts.lst --vers
expect "csv json text" korvane-scan --format ""
expect "csv" korvane-scan --format c
# bash splits "--format=c" at the "=" by default; without "=" in
# COMP_WORDBREAKS the word stays whole.
expect "csv" korvane-scan --format = c
expect "csv json text" korvane-scan --format =
expect "json" korvane-scan --format=j
expect "hostdir hosts-old.lst hosts.lst" korvane-scan --list host
expect "report.txt" korvane-scan -o r
expect "report.txt" korvane-scan --output = r
expect "hostdir hosts-old.lst hosts.lst" korvane-scan --options=host
expect "hosts.lst" korvane-scan --history-db hosts.
# The discovery methods, each word of the comma-separated list.
expect "arp echo tcp" korvane-scan --discovery ""
expect "echo" korvane-scan --discovery e
expect "echo,arp echo,echo echo,tcp" korvane-scan --discovery echo,
expect "echo,tcp" korvane-scan --discovery echo,t
expect "arp,echo,tcp" korvane-scan --discovery arp,echo,t
expect "arp" korvane-scan --discovery=a
expect "arp" korvane-scan --discovery = a
expect "" korvane-scan --discovery x
expect "--discovery" korvane-scan --disc
expect "--tcp-ping-ports" korvane-scan --tcp
# The sources of names, each word of the comma-separated list.
expect "dns mdns netbios" korvane-scan --names ""
expect "mdns" korvane-scan --names m
expect "netbios,dns netbios,mdns netbios,netbios" korvane-scan --names netbios,
expect "dns,mdns" korvane-scan --names=dns,m
expect "" korvane-scan --names x
expect "--names --no-history --no-services" korvane-scan --n
# Values that are numbers or port lists, and targets: nothing to offer.
expect "" korvane-scan -t ""
expect "" korvane-scan --ports 2
expect "" korvane-scan --tcp-ping-ports 4
expect "" korvane-scan 127.0.0.1

if [ "$failures" -ne 0 ]; then
    echo "$failures completion check(s) failed" >&2
    exit 1
fi
echo "completion: all checks passed${library:+ (with bash-completion)}"
