#!/usr/bin/env bash
# A run records only its first calls; one that meets a new fault after them is played again by
# its seed with every call recorded. A module that crashes in its first process only: the fault is
# reported, and the report says that playing the run again did not meet it, with no scenario.
#   fuzz_unmet.sh SIMHOST MODULE
set -uo pipefail
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
report=$(BROKEN_MARK="$out/mark" "$1" fuzz --plugin "$2" --out "$out/faults" --runs 1 -j 1 \
    --calls 200000 --seed 1)
status=$?
echo "$report"
[ "$status" = 1 ] || { echo "exit status $status, expected 1"; exit 1; }
grep -Eq "^FAULT  crashed \([^)]+\) in Elapse, frame 30,000" <<<"$report" ||
    { echo "the fault was not reported"; exit 1; }
grep -q "no scenario written: played again by its seed with every call recorded, the run did not meet the fault again" <<<"$report" ||
    { echo "the report does not say the fault was not met again"; exit 1; }
! ls "$out"/faults/*.scn >/dev/null 2>&1 || { echo "a scenario was written"; exit 1; }
