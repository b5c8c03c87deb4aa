#!/usr/bin/env bash
# simhost fuzz asked to stop (SIGINT, as Ctrl-C sends it) while it runs: it ends its runs, prints
# its summary with the fault it found, shrunk and saved, and exits with 130, as a program ended by
# SIGINT does. Its status line comes once a second on a pipe when asked for. A run in a call that
# never returns ends at once too, and is no finding of the module's.
#   fuzz_stop.sh SIMHOST MODULE HANGING_MODULE
set -uo pipefail
simhost=$1
module=$2
hanging=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Starts fuzz; once it has said how it goes (a second after it began) asks it to stop, and gives
# it TENTHS tenths of a second to end. The exit status is fuzz's.
#   stopped TENTHS FUZZ_ARGUMENTS...
stopped() {
    local tenths=$1
    shift
    "$simhost" fuzz --duration 10m --status "$@" >"$work/report" 2>&1 &
    pid=$!
    for _ in $(seq 300); do
        grep -q "^[0-9.]* s: [0-9,]* runs\{0,1\}, " "$work/report" && break
        sleep 0.1
    done
    kill -INT "$pid"
    for _ in $(seq "$tenths"); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        cat "$work/report"
        echo "still running $((tenths / 10)) s after it was asked to stop"
        exit 1
    fi
    wait "$pid"
}

# A module whose calls never return, with a limit a minute long: fuzz ends it at once.
stopped 100 --plugin "$hanging" -j 1 --seed 3 --timeout-ms 120000 --out "$work/hang"
status=$?
cat "$work/report"
if [ "$status" != 130 ] || ! grep -q "^stopped at the user's request (SIGINT)$" "$work/report" ||
    grep -q "^FAULT" "$work/report"; then
    echo "exit status $status: expected 130, a summary and no fault for the run it stopped"
    exit 1
fi

stopped 600 --plugin "$module" -j 2 --seed 3 --out "$work/out"
status=$?
cat "$work/report"
if [ "$status" != 130 ]; then
    echo "exit status $status, expected 130 (stopped by SIGINT, after a fault found and a summary)"
    exit 1
fi
for line in "^stopped at the user's request \(SIGINT\)$" "^FAULT  crashed \([^)]+\) in KeyDown" \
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
