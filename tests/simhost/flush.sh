#!/usr/bin/env bash
# Each line of `check` comes out when its check ends, also into a pipe: the module's Load waits
# until this script has read the line of the check before it.
#   flush.sh SIMHOST MODULE [EMULATOR...]
set -uo pipefail
simhost=$1
module=$2
shift 2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkfifo "$folder/lines"
BROKEN_WAIT_FOR="$folder/go" "$@" "$simhost" check --plugin "$module" -j 1 \
    --only version,first-call:Load --color never >"$folder/lines" &
seen=""
while IFS= read -r line; do
    line=${line%$'\r'}
    echo "$line"
    seen+="$line"$'\n'
    [[ $line == "PASS  version"* ]] && touch "$folder/go"
done <"$folder/lines"
wait $!
status=$?
if [ $status -ne 0 ] || [[ $seen != *"PASS  first-call:Load"* ]]; then
    echo "the line of version did not come out before first-call:Load ended (status $status)"
    exit 1
fi
