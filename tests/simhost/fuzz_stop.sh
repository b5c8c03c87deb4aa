#!/usr/bin/env bash
# simhost fuzz asked to stop (SIGINT, as Ctrl-C sends it) while it runs: it ends its runs, prints
# its summary with the fault it found, shrunk and saved, and exits with its own status. Its status
# line comes once a second on a pipe when asked for.
#   fuzz_stop.sh SIMHOST MODULE
set -uo pipefail
simhost=$1
module=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$simhost" fuzz --plugin "$module" --duration 10m -j 2 --seed 3 --status --out "$work/out" \
    >"$work/report" 2>&1 &
pid=$!
# Once it has said how it goes (a second after it began), the user asks it to stop.
for _ in $(seq 300); do
    grep -q "^[0-9.]* s: [0-9,]* runs\{0,1\}, " "$work/report" && break
    sleep 0.1
done
kill -INT "$pid"
wait "$pid"
status=$?
cat "$work/report"
if [ "$status" != 1 ]; then
    echo "exit status $status, expected 1 (a fault found, and a summary)"
    exit 1
fi
for line in "^stopped at the user's request$" "^FAULT  crashed \([^)]+\) in KeyDown" \
    "the failing calls: 2 of [0-9,]+ calls, shrunk" "^[0-9,]+ runs?, [0-9,]+ calls in "; do
    if ! grep -Eq "$line" "$work/report"; then
        echo "the report lacks: $line"
        exit 1
    fi
done
if [ "$(find "$work/out" -name '*.scn' | wc -l)" != 1 ]; then
    echo "the fault's scenario was not saved"
    exit 1
fi
