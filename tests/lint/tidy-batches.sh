#!/usr/bin/env bash
# scripts/tidy-batches.py on a small tree: files that define the same names apart still compile,
# a name that one file declares and another shadows is no finding, and the findings of a file (by
# the root's .clang-tidy, or by its own folder's) are each reported, with status 1; the clean
# files alone give status 0.
#   tidy-batches.sh SCRIPT
set -euo pipefail
script=$(realpath "$1")
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cd "$tree"
mkdir -p sub build
cat >.clang-tidy <<'CONFIG'
Checks: '-*,readability-implicit-bool-conversion'
WarningsAsErrors: '*'
HeaderFilterRegex: '.*'
CONFIG
cat >sub/.clang-tidy <<'CONFIG'
InheritParentConfig: true
Checks: readability-function-size
CheckOptions:
  - key: readability-function-size.LineThreshold
    value: 3
CONFIG
echo 'namespace { int helper() { return 1; } } int a() { return helper(); }' >a.cpp
echo 'namespace { int helper() { return 2; } } int b() { return helper(); }' >b.cpp
echo 'bool c(int x) { return x; }' >c.cpp
echo 'namespace { constexpr int level = 1; } int d() { return level; }' >d.cpp
echo 'int e() { const int level = 2; return level; }' >e.cpp
printf 'int f(int x) {\n    x += 1;\n    x += 2;\n    x += 3;\n    return x;\n}\n' >sub/f.cpp
echo 'int g() { return 7; }' >sub/g.cpp
files=(a.cpp b.cpp c.cpp d.cpp e.cpp sub/f.cpp sub/g.cpp)
printf '[' >build/compile_commands.json
for file in "${files[@]}"; do
    printf '%s{"directory": "%s", "file": "%s", "command": "c++ -std=c++20 -Wshadow -Werror -o %s.o -c %s"}' \
        "$([ "$file" = a.cpp ] || echo ,)" "$tree" "$tree/$file" "$file" "$tree/$file" >>build/compile_commands.json
done
echo ']' >>build/compile_commands.json

fail() { echo "tidy-batches: $*"; cat build/log 2>/dev/null; exit 1; }
status=0
python3 "$script" build build/log "${files[@]/#/$tree/}" || status=$?
[ "$status" -eq 1 ] || fail "status $status for a tree with findings, expected 1"
grep -q "c.cpp:1:.*readability-implicit-bool-conversion" build/log || fail "c.cpp's finding is missing"
grep -q "sub/f.cpp:1:.*readability-function-size" build/log || fail "sub/f.cpp's finding is missing"
! grep -qE "redefinition|shadow" build/log || fail "joined files were reported"
status=0
python3 "$script" build build/clean.log "$tree"/{a,b,d,e}.cpp || status=$?
[ "$status" -eq 0 ] || { cat build/clean.log; fail "status $status for clean files, expected 0"; }
echo "tidy-batches: findings kept, joined files' collisions left out"
