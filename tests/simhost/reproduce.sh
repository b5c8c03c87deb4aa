#!/usr/bin/env bash
# Runs the random check on a module that fails it, then the command the report prints to
# reproduce the failure, and compares the two findings.
#   reproduce.sh SIMHOST MODULE
set -uo pipefail
simhost=$1
# From a folder whose name the shell must have quoted.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
# The scenarios of the failures go to a new folder under the temporary directory: this one.
export TMPDIR=$folder
mkdir "$folder/a folder's name"
module="$folder/a folder's name/$(basename "$2")"
cp "$2" "$module"
first=$("$simhost" check --plugin "$module" --only random --random-calls 100000)
echo "$first"
finding=$(grep '^FAIL  random: ' <<<"$first" | sed 's/ \[[^]]*\]$//')
command=$(sed -n 's/^ *seed [0-9]*; reproduce: //p' <<<"$first")
if [ -z "$finding" ] || [ -z "$command" ]; then
    echo "no failure, or no command to reproduce it"
    exit 1
fi
echo "running: $command"
second=$(eval "$command")
echo "$second"
again=$(grep '^FAIL  random: ' <<<"$second" | sed 's/ \[[^]]*\]$//')
if [ "$again" != "$finding" ]; then
    echo "the printed command found something else:"
    echo "  first: $finding"
    echo "  again: $again"
    exit 1
fi
