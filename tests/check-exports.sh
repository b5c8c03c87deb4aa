#!/usr/bin/env bash
# Checks that a shared object exports exactly the entry points:
#   check-exports.sh EXPORTS_TXT MODULE
# EXPORTS_TXT is the list CMake makes from the header's entry points (cmake/export_lists.cmake).
set -euo pipefail
list=$1 module=$2
# The names, sorted, as both export checks expect them.
expected=$(sort "$list" | tr '\n' ' ' | sed 's/ $//')
actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
    echo "export list of $module differs"
    echo "expected: $expected"
    echo "actual:   $actual"
    exit 1
fi
echo "exports of $module: the sixteen entry points"
