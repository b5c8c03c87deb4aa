#!/usr/bin/env bash
# Fuzzes a module with a fault that some runs meet: the fault is found in ENTRY, saved once as a
# scenario named with its seed, however many runs meet it, and the scenario replays it; when the
# report prints a command that reproduces the run, that command finds the same fault. With
# EXPECT set, the report must match that extended regex too.
#   fuzz.sh SIMHOST MODULE ENTRY FUZZ_ARGUMENTS...
set -uo pipefail
simhost=$1
module=$2
entry=$3
shift 3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

report=$("$simhost" fuzz --plugin "$module" --out "$out" "$@")
status=$?
echo "$report"
if [ "$status" != 1 ]; then
    echo "exit status $status, expected 1"
    exit 1
fi
if ! grep -Eq "^FAULT  crashed \([^)]+\) in $entry" <<<"$report" ||
    ! grep -q ", 1 fault found" <<<"$report"; then
    echo "the fault was not reported, or more than one"
    exit 1
fi
if [ -n "${EXPECT:-}" ] && ! grep -Eq "$EXPECT" <<<"$report"; then
    echo "the report does not match: $EXPECT"
    exit 1
fi
saved=("$out"/*.scn)
if [ "${#saved[@]}" != 1 ] || [ ! -f "${saved[0]}" ]; then
    echo "expected one scenario in $out, found: ${saved[*]}"
    exit 1
fi
seed=$(sed -n 's/^# simhost fuzz, seed \([0-9]*\):.*/\1/p' "${saved[0]}")
if [ -z "$seed" ] || [[ "${saved[0]}" != *"-seed-$seed.scn" ]]; then
    echo "the scenario does not carry its seed"
    exit 1
fi
cat "${saved[0]}"
driven=$("$simhost" drive "${saved[0]}" --plugin "$module" 2>&1)
echo "$driven"
if ! grep -Eq "the module faulted: crashed \([^)]+\) in $entry" <<<"$driven"; then
    echo "the saved scenario does not replay the fault"
    exit 1
fi
command=$(sed -n 's/^ *seed [0-9]*, met in [0-9,]* runs\{0,1\}; reproduce: //p' <<<"$report")
if [ -n "$command" ]; then
    echo "running: $command"
    again=$(eval "$command --out '$out/again'")
    echo "$again"
    if ! grep -Eq "^FAULT  crashed \([^)]+\) in $entry" <<<"$again"; then
        echo "the printed command did not find the same fault"
        exit 1
    fi
fi
