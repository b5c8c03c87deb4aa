#!/usr/bin/env bash
# Diffs two modules that diverge on a scenario: the first divergence is the one expected, and the
# scenario written for it is short and diverges again, the same way.
#   diff.sh SIMHOST MODULE_A MODULE_B SCENARIO DIVERGENCE
# DIVERGENCE is an extended regex the report must match. With SIMHOST_EMULATOR set (wine),
# simhost runs under it.
set -uo pipefail
simhost=$1
a=$2
b=$3
scenario=$4
expected=$5
emulator=${SIMHOST_EMULATOR:-}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

first=$($emulator "$simhost" diff "$a" "$b" "$scenario" --trace-dir "$folder" 2>&1 | tr -d '\r')
status=${PIPESTATUS[0]}
echo "$first"
if [ "$status" != 1 ] || ! grep -Eq "$expected" <<<"$first"; then
    echo "exit status $status, expected 1 and: $expected"
    exit 1
fi
subject=$(sed -n 's/^first divergence .*): \([^:]*\): .*/\1/p' <<<"$first")
replay=$(grep -m1 -E '^ +replay: ' <<<"$first")
eval "arguments=(${replay#* diff })"
written=${arguments[2]}
echo "== $written"
cat "$written"
if [ "$(grep -cv '^#' "$written")" -gt 6 ]; then
    echo "the scenario was not shrunk"
    exit 1
fi
again=$($emulator "$simhost" diff "${arguments[@]}" --trace-dir "$folder/again" 2>&1 | tr -d '\r')
status=${PIPESTATUS[0]}
echo "== again: status $status"
echo "$again"
if [ "$status" != 1 ] || ! grep -Eq "^first divergence .*\): $subject: A returned 0, B returned 1" <<<"$again"; then
    echo "the scenario written does not diverge the same way"
    exit 1
fi
