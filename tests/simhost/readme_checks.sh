#!/usr/bin/env bash
# The manual's table of checks says what `simhost check --list` says, row for row, and
# `check --list --format json` lists the same checks, as JSON.
#   readme_checks.sh SIMHOST README [EMULATOR...]
set -euo pipefail
simhost=$1
readme=$2
shift 2
listed=$("$@" "$simhost" check --list | tr -d '\r' |
    sed -E 's/^([^ ]+) +level ([0-9]) +(.*)$/| `\1` | \2 | \3 |/')
tabled=$(grep -E '^\| `[a-z]' "$readme" | grep -E '^\| `[^`]+` \| [0-9] \|')
if [ "$listed" != "$tabled" ]; then
    echo "the README's table of checks differs from simhost check --list:"
    diff <(echo "$tabled") <(echo "$listed") || true
    exit 1
fi
json=$("$@" "$simhost" check --list --format json | tr -d '\r' |
    jq -r '.checks[] | "| `\(.name)` | \(.level) | \(.description) |"')
if [ "$json" != "$tabled" ]; then
    echo "simhost check --list --format json differs from the README's table of checks:"
    diff <(echo "$tabled") <(echo "$json") || true
    exit 1
fi
