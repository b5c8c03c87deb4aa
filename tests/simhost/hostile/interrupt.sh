#!/usr/bin/env bash
# Interrupts simhost while its children hang in Load and each has left a daemon: every process of
# every run must be gone when simhost has exited, with 128 and the signal's number. COMMAND is
# "check" (three runs at once) or a scenario's path, for a drive (one run).
#   interrupt.sh SIMHOST MODULE COMMAND SIGNAL STATUS [NAME=value]
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=own_processes.sh
source "$(dirname "$0")/own_processes.sh"
simhost=$1 module=$2 command=$3 signal=$4 expected=$5
[ -n "${6:-}" ] && export "$6"
# Job control, so that the background simhost takes SIGINT as a foreground one would.
set -m
if [ "$command" = check ]; then
    "$simhost" check --plugin "$module" --only first-call:Load,dispose-twice,dispose-between -j 3 \
        --timeout-ms 60000 --shrink-time 0 >/dev/null 2>"${SIMHOST_LOG:-/dev/null}" &
    processes=6
else
    "$simhost" drive "$command" --plugin "$module" --timeout-ms 60000 \
        >/dev/null 2>"${SIMHOST_LOG:-/dev/null}" &
    processes=2
fi
pid=$!
# The module by its whole path, and only this run's processes (own_processes.sh).
pattern="--child .*$(sed 's/[].+*?()^$|[\\]/\\&/g' <<<"$module")"
# Until the children and their daemons are there.
for _ in $(seq 100); do
    [ "$(own_pids "$pattern" | wc -l)" -ge "$processes" ] && break
    sleep 0.1
done
running=$(own_pids "$pattern" | wc -l)
kill -s "$signal" "$pid"
wait "$pid"
status=$?
left=$(own_processes "$pattern")
if [ -n "$left" ]; then
    own_pids "$pattern" | xargs -r kill -9
    echo "left running after simhost ended:"; echo "$left"; exit 1
fi
echo "$running processes of the runs before SIG$signal; simhost's status $status, none left"
[ "$running" -ge "$processes" ] || { echo "the runs did not start as expected"; exit 1; }
[ "$status" -eq "$expected" ] || { echo "expected status $expected"; exit 1; }
