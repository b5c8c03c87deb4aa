#!/usr/bin/env bash
# Runs a check on a module that faults, then the drive of the scenario its report names, and
# compares the two: the same way of failing in the same entry point, from a short scenario.
#   replay.sh SIMHOST MODULE FAULT MAX_LINES [CHECK ARGUMENTS...]
# FAULT is an extended regex the check's finding and the drive's must both match. With
# SIMHOST_EMULATOR set (wine), simhost runs under it.
set -uo pipefail
simhost=$1
module=$2
fault=$3
max_lines=$4
shift 4
emulator=${SIMHOST_EMULATOR:-}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

# simhost with these arguments, under the emulator if any; both streams. Wine, loaded by many
# tests at once, now and then fails to start the program at all and says so in its own words; the
# program then never ran, and it is started again (twice at most), as expect_run.cmake does.
simhost_says() {
    local out attempt
    for attempt in 1 2 3; do
        out=$($emulator "$simhost" "$@" 2>&1 | tr -d '\r')
        [ -n "$emulator" ] &&
            [[ $out == "Application could not be started"*"ShellExecuteEx failed"* ]] || break
        echo "the emulator did not start the program (attempt $attempt); starting it again"
    done
    printf '%s\n' "$out"
}

checked=$(simhost_says check --plugin "$module" --trace-dir "$folder" "$@")
echo "$checked"
if ! grep -Eq "^FAIL  [^ ]+: $fault" <<<"$checked"; then
    echo "the check did not fail with: $fault"
    exit 1
fi
if ! grep -Eq "^ +the failing calls: [0-9,]+ of [0-9,]+ calls?, shrunk" <<<"$checked"; then
    echo "the report does not say how many calls remain of how many"
    exit 1
fi
replay=$(grep -m1 -E '^ +replay: ' <<<"$checked")
if [ -z "$replay" ]; then
    echo "no replay command"
    exit 1
fi
# The arguments after "drive", as the shell reads them.
eval "arguments=(${replay#* drive })"
scenario=${arguments[0]}
echo "== $scenario"
cat "$scenario"
lines=$(wc -l <"$scenario")
if [ "$lines" -gt "$max_lines" ]; then
    echo "the scenario has $lines lines, more than $max_lines"
    exit 1
fi
driven=$(simhost_says drive "${arguments[@]}")
echo "== drive"
echo "$driven"
if ! grep -Eq "the module faulted: $fault" <<<"$driven"; then
    echo "the drive did not show the same fault"
    exit 1
fi
