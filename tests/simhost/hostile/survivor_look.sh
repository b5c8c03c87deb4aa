#!/usr/bin/env bash
# The look for a run's survivors (expect_hostile.cmake) against itself: a process the run leaves
# behind whose command line matches is named, fails the test and is ended; the same process
# started beside the run, as another test's or another build tree's would be, is neither counted
# nor ended.
#   survivor_look.sh CMAKE EXPECT_HOSTILE
set -uo pipefail
cmake=$1 script=$2
# The name reaches the survivor through the environment: in the look's own command line it would
# match the pattern itself.
export LOOK_NAME="look --child /survivor-look-$$/hostile_look.so"
pattern="[-]-child .*/survivor-look-$$/hostile_look[.]"
look() { # COMMAND: runs it under the look, its output on standard output
    "$cmake" "-DCOMMAND=bash;-c;$1" -DEXIT=0 "-DHOSTILE_STRAY=$pattern" -P "$script" 2>&1
}
fail() { echo "$*"; exit 1; }
# Whatever of this script's is left when it ends (the pattern holds its own process id).
trap 'pgrep -f -- "$pattern" | xargs -r kill -9' EXIT

# shellcheck disable=SC2016 # expanded by the run's shell
out=$(look '(exec -a "$LOOK_NAME" sleep 30) >/dev/null 2>&1 &')
echo "$out"
[[ $out == *"processes left running after simhost returned:"*"$LOOK_NAME"* ]] ||
    fail "the run's own survivor was not named"
pgrep -f -- "$pattern" >/dev/null && fail "the run's own survivor was left running"

(exec -a "$LOOK_NAME" sleep 30) &
other=$!
out=$(look true)
status=$?
running=$(pgrep -f -- "$pattern")
kill "$other"
echo "$out"
[ "$status" -eq 0 ] || fail "another run's process was taken for this run's"
[ "$running" = "$other" ] || fail "another run's process was ended"
echo "the run's own survivor named and ended; another run's left alone"
