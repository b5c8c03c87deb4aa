#!/usr/bin/env bash
# Fuzzes a module with a rare fault for a few seconds: the fault is found, saved once as a
# scenario named with its seed, however many runs meet it, and the scenario replays it.
#   fuzz.sh SIMHOST MODULE
set -uo pipefail
simhost=$1
module=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

report=$("$simhost" fuzz --plugin "$module" -j 2 --duration 2s --calls 20000 --seed 1 --out "$out")
status=$?
echo "$report"
if [ "$status" != 1 ]; then
    echo "exit status $status, expected 1"
    exit 1
fi
if ! grep -Eq "^FAULT  crashed \([^)]+\) in Elapse" <<<"$report" ||
    ! grep -q ", 1 fault found" <<<"$report"; then
    echo "the fault was not reported, or more than one"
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
if ! grep -Eq "the module faulted: crashed \([^)]+\) in Elapse" <<<"$driven"; then
    echo "the saved scenario does not replay the fault"
    exit 1
fi
