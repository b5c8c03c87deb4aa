#!/usr/bin/env bash
# A corpus kept by one run of simhost fuzz and read by the next: the first writes a scenario for
# each run that showed something new; the second reads them all, plays each again and so knows at
# once at least the behaviour the first found, before a run of its own has shown any.
#   fuzz_corpus.sh SIMHOST MODULE
set -uo pipefail
simhost=$1
module=$2
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT

behaviours() { sed -n 's/^[0-9,]* runs\{0,1\}, [0-9,]* calls\{0,1\} in .*), \([0-9,]*\) behaviours\{0,1\}, .*/\1/p' | tr -d ,; }

first=$("$simhost" fuzz --plugin "$module" --corpus "$corpus" --runs 4 --calls 3000 --seed 1 -j 1)
echo "$first"
written=$(sed -n 's/^corpus .*: 0 scenarios read, \([0-9,]*\) written$/\1/p' <<<"$first")
files=$(find "$corpus" -name '*.scn' | wc -l)
if [ -z "$written" ] || [ "$written" -lt 1 ] || [ "$files" != "$written" ]; then
    echo "the first run should have written scenarios (it says ${written:-nothing}, $files there)"
    exit 1
fi
found=$(behaviours <<<"$first")
# One call of its own: whatever more than that the second knows came from the corpus.
second=$("$simhost" fuzz --plugin "$module" --corpus "$corpus" --runs 1 --calls 1 --seed 2 -j 1)
echo "$second"
if ! grep -Eq "^corpus .*: $files scenarios? read, " <<<"$second"; then
    echo "the second run did not read the $files scenarios"
    exit 1
fi
known=$(behaviours <<<"$second")
if [ -z "$found" ] || [ -z "$known" ] || [ "$known" -lt "$found" ]; then
    echo "the second run knows $known behaviours, fewer than the $found the first found"
    exit 1
fi
