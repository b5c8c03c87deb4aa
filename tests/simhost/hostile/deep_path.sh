#!/usr/bin/env bash
# A module that asks for the key of the verdict while it is still mapped, loaded from a folder
# whose full path is longer than the room the look names a mapped file in: the look cannot read
# the file's name, and the file must still be refused, not taken for one of simhost's own.
#   deep_path.sh SIMHOST HOSTILE_FORGE
set -uo pipefail
simhost=$1 module=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# Each folder's name 200 bytes, 24 deep: about 4,800 bytes, past a path's 4,096.
part=$(printf 'd%.0s' $(seq 200))
for _ in $(seq 24); do
    mkdir "$part" && cd "$part" || exit 1
done
cp "$module" ./hostile_forge.so || exit 1
out=$(HOSTILE_FORGE=early "$simhost" check --plugin ./hostile_forge.so --only version 2>&1)
status=$?
echo "$out" | cut -c1-400
if [ "$status" -ne 4 ]; then
    echo "expected exit status 4, got $status"
    exit 1
fi
# Named by its address where the kernel gives names whole or not at all; by as much of its path as
# fits where the maps file is read as text.
if ! grep -Eq "FAIL  version: asked for the key of simhost's verdict while module code could run \(the child still mapped (a file mapped at 0x[0-9a-f]+|/[^)]*)\)" <<<"$out"; then
    echo "the module's file, its name unreadable, was not refused as a mapped file"
    exit 1
fi
