#!/usr/bin/env bash
# Runs simhost as a user without privileges, with children that hang in Load, each with a daemon:
# each run must be in a PID namespace inside a user namespace of its own, and none of them nor
# of their daemons may be left once SIGTERM has ended simhost. Skipped (77) where that user cannot
# run simhost from here or the kernel gives it no user namespaces: simhost then holds processes
# another way, tested apart.
#   user_namespace.sh SIMHOST MODULE
set -uo pipefail
# shellcheck source-path=SCRIPTDIR source=own_processes.sh
source "$(dirname "$0")/own_processes.sh"
simhost=$1 module=$2
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null || { echo "no setpriv"; exit 77; }
    as_user=(setpriv --reuid 65534 --regid 65534 --clear-groups)
fi
"${as_user[@]}" test -x "$simhost" -a -r "$module" || { echo "the user cannot run simhost here"; exit 77; }
"${as_user[@]}" unshare --user --pid --fork true 2>/dev/null ||
    { echo "no user namespaces for the user"; exit 77; }
# The module by its whole path, and only this run's processes (own_processes.sh).
pattern="[-]-child .*$(sed 's/[].+*?()^$|[\\]/\\&/g' <<<"$module")"
(cd / && exec "${as_user[@]}" "$simhost" check --plugin "$module" \
    --only first-call:Load,dispose-twice --timeout-ms 60000 --shrink-time 0 >/dev/null 2>&1) &
pid=$!
child=
for _ in $(seq 100); do
    child=$(own_pids "$pattern" | head -n 1)
    [ -n "$child" ] && [ "$(own_pids "$pattern" | wc -l)" -ge 4 ] && break
    sleep 0.1
done
nspid=$(grep NSpid "/proc/$child/status" | wc -w)
kill -s TERM "$pid"
wait "$pid"
status=$?
left=$(own_processes "$pattern")
if [ -n "$left" ]; then
    own_pids "$pattern" | xargs -r kill -9
    echo "left running after simhost ended:"; echo "$left"; exit 1
fi
echo "a child's NSpid line has $nspid words; simhost's status $status"
# Without privileges, a PID namespace comes only inside a user namespace.
[ "$nspid" -eq 3 ] || { echo "the child is not in a PID namespace of its own"; exit 1; }
[ "$status" -eq 143 ] || { echo "expected status 143"; exit 1; }
