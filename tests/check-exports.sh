#!/usr/bin/env bash
# Checks that a shared object exports exactly the sixteen entry points.
set -euo pipefail
module=$1
# The sixteen names, sorted, as both export checks expect them.
expected=$(sort "$(dirname "$0")/exports.txt" | tr '\n' ' ' | sed 's/ $//')
actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
    echo "export list of $module differs"
    echo "expected: $expected"
    echo "actual:   $actual"
    exit 1
fi
echo "exports of $module: the sixteen entry points"
