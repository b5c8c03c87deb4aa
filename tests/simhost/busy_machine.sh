#!/usr/bin/env bash
# A good module's frame-time on a busy machine: simhost and eight busy loops share one processor,
# so that the machine's other work keeps simhost's calls waiting for it, for milliseconds at a
# time. That waiting is no finding of the module's: the check passes without a warning.
#   busy_machine.sh SIMHOST MODULE [EMULATOR...]
set -uo pipefail
simhost=$1
module=$2
shift 2
# The last processor this process may run on.
cpu=$(taskset -cp $$ | sed 's/.*[,: -]//')
hogs=()
stop_hogs() {
    for pid in "${hogs[@]}"; do
        kill "$pid" 2>/dev/null
    done
}
trap stop_hogs EXIT
for _ in 1 2 3 4 5 6 7 8; do
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    hogs+=($!)
done
out=$(taskset -c "$cpu" "$@" "$simhost" check --plugin "$module" --only frame-time \
    --warnings-as-errors --color never 2>&1 </dev/null)
status=$?
stop_hogs
printf '%s\n' "$out"
if [ "$status" -ne 0 ] || ! grep -q "^PASS  frame-time: median " <<<"$out"; then
    echo "frame-time of a good module did not pass on a busy machine (status $status)"
    exit 1
fi
