#!/usr/bin/env bash
# Packages the commit at HEAD twice, from two fresh clones in different directories, one after the
# other, under different time zones and umasks, and checks that both give the same bytes: the
# DLLs of both build trees (debug information included), the zip and dist/SHA256SUMS. Then checks
# the zip itself: its entries in their order, each dated with the commit's date, and the sums.
#   tests/check-reproducible.sh [WORK_DIR]        (default: build/reproducibility)
# Uncommitted changes are not part of the clones: this checks the commit.
set -euo pipefail
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
work=$(realpath -m "${1:-$repo/build/reproducibility}")
commit=$(git -C "$repo" rev-parse HEAD)
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Different depths and lengths, and a space: a path that leaked into a binary would show.
first=$work/one
second="$work/the second clone/two"
rm -rf "$work"
mkdir -p "$work" "$(dirname "$second")"

package() { # DIR TZ UMASK
    git clone -q --no-hardlinks "$repo" "$1"
    git -C "$1" checkout -q --detach "$commit"
    if ! (cd "$1" && umask "$3" && TZ=$2 bash scripts/package >"$1.log" 2>&1); then
        cat "$1.log" >&2
        echo "FAIL: scripts/package failed in $1" >&2
        exit 1
    fi
    tail -n 1 "$1.log"
}
archive_one=$(package "$first" UTC0 022)
sleep 1 # a time that leaked in would differ by at least a second
archive_two=$(package "$second" XST-9 077)
name=$(basename "$archive_one")
[ "$(basename "$archive_two")" = "$name" ] || fail "the clones made $name and $(basename "$archive_two")"

for file in "dist/$name" dist/SHA256SUMS build/win64/regen_cutout.dll build/win32/regen_cutout.dll; do
    cmp -s "$first/$file" "$second/$file" || fail "$file differs between the two clones"
done

# The zip: its entries in a fixed order, all dated with the commit's date (to the two seconds a
# zip entry's time can hold), and sums that hold.
zip=$first/dist/$name
entries=$(unzip -Z1 "$zip" | tr '\n' ' ')
[ "$entries" = "x64/regen_cutout.dll x86/regen_cutout.dll README.txt SHA256SUMS " ] ||
    fail "the zip's entries are [$entries]"
epoch=$(git -C "$repo" log -1 --format=%ct "$commit")
expected_time=$(TZ=UTC0 date -d "@$((epoch / 2 * 2))" +%Y%m%d.%H%M%S)
times=$(TZ=UTC0 zipinfo -T "$zip" | awk '$1 ~ /^-/ {print $7}' | sort -u | tr '\n' ' ')
[ "$times" = "$expected_time " ] || fail "the zip's entries are dated [$times], expected $expected_time"
unpacked=$work/unpacked
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
(cd "$unpacked" && sha256sum --quiet -c SHA256SUMS) || fail "the zip's SHA256SUMS do not match its files"
[ "$(wc -l <"$unpacked/SHA256SUMS")" -eq 3 ] || fail "the zip's SHA256SUMS do not list its three files"
(cd "$first/dist" && sha256sum --quiet -c SHA256SUMS) || fail "dist/SHA256SUMS does not match the zip"

[ $failed -eq 0 ] && echo "commit $(git -C "$repo" rev-parse --short "$commit"): two clones packaged apart give the same $name ($(cut -c1-16 "$first/dist/SHA256SUMS")...)"
exit $failed
