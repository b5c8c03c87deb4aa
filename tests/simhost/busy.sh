#!/usr/bin/env bash
# Runs a command on a busy machine: the command and sixteen busy loops share one processor (the
# last this process may run on), so that the machine's other work keeps the command's threads
# waiting for it, for milliseconds at a time. The command's exit status is the script's.
#   busy.sh COMMAND...
set -uo pipefail
cpu=$(taskset -cp $$ | sed 's/.*[,: -]//')
hogs=()
stop_hogs() {
    for pid in "${hogs[@]}"; do
        kill "$pid" 2>/dev/null
    done
    hogs=()
}
trap stop_hogs EXIT
for _ in $(seq 16); do
    taskset -c "$cpu" sh -c 'while :; do :; done' &
    hogs+=($!)
done
taskset -c "$cpu" "$@"
status=$?
stop_hogs
exit "$status"
