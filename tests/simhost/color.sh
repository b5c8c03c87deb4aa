#!/usr/bin/env bash
# Colour comes on a terminal only, unless --color says otherwise, and NO_COLOR (not empty) turns it
# off. A terminal is made with script(1). Every command takes --color.
#   color.sh SIMHOST MODULE
set -uo pipefail
simhost=$1
module=$2
failed=0
# where: tty or pipe; NO_COLOR: unset, empty or set; the --color option; colour expected.
while read -r where no_color option wanted; do
    command=("$simhost" check --plugin "$module" --only exports --color "$option")
    case $no_color in
        unset) environment=(env -u NO_COLOR) ;;
        empty) environment=(env NO_COLOR=) ;;
        *) environment=(env NO_COLOR=1) ;;
    esac
    if [ "$where" = tty ]; then
        out=$("${environment[@]}" TERM=xterm script -qec "$(printf '%q ' "${command[@]}")" /dev/null)
    else
        out=$("${environment[@]}" TERM=xterm "${command[@]}")
    fi
    if [[ $out == *$'\e['* ]]; then got=yes; else got=no; fi
    if [ "$got" != "$wanted" ] || [[ $out != *"PASS"*"exports"* ]]; then
        echo "$where, NO_COLOR $no_color, --color $option: colour $got, expected $wanted"
        echo "$out"
        failed=1
    fi
done <<'CASES'
tty  unset auto   yes
tty  empty auto   yes
tty  set   auto   no
tty  unset never  no
tty  set   always yes
pipe unset auto   no
pipe unset always yes
CASES

# Every command takes --color; those that speak to a person paint their verdict when told to.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'load\nframe\n' >"$work/a.scn"
# The word painted with --color always (_ for a space), or - when it paints nothing; the command.
while read -r painted arguments; do
    painted=${painted//_/ }
    read -ra arguments <<<"${arguments//MODULE/$module}"
    arguments=("${arguments[@]//SCENARIO/$work/a.scn}")
    for option in always never; do
        out=$("$simhost" "${arguments[@]}" --color "$option" 2>&1)
        status=$?
        if [ "$option" = always ] && [ "$painted" != - ]; then
            wanted=$'\e['*"$painted"
        else
            wanted=""
        fi
        if [ "$status" != 0 ] || { [ -n "$wanted" ] && [[ $out != *$wanted* ]]; } ||
            { [ -z "$wanted" ] && [[ $out == *$'\e['* ]]; }; then
            echo "${arguments[*]} --color $option: status $status; painted ${painted} expected only with always"
            echo "$out"
            failed=1
        fi
    done
done <<'CASES'
agree          diff MODULE MODULE --calls 100 --seed 1
no_fault       shrink SCENARIO --plugin MODULE
-              fuzz --plugin MODULE --runs 1 --calls 100 -j 1
-              scenario-from-fuzz SCENARIO
CASES
exit $failed
