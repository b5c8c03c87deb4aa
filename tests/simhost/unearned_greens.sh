#!/usr/bin/env bash
# Runs that ended as if all was well, or said less than what happened: each row a small fixture,
# the exact status it must end with and the words it must (or, after !, must not) say.
#   unearned_greens.sh SIMHOST MODULE CRASH_LATE_MODULE EXIT_DETACH_MODULE SOURCE_DIR
# MODULE passes the driver's brake through; CRASH_LATE_MODULE returns no brake and crashes in its
# 5,000th frame (SOURCE_DIR/late_crash.scn plays past it); EXIT_DETACH_MODULE ends the process
# while it is unloaded.
set -uo pipefail
simhost=$1
module=$2
crash_late=$3
detach=$4
late=$5/late_crash.scn
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/empty.scn"
printf '# a drive of comments only\n\n   # and blanks\n' >"$work/comments.scn"
printf 'load\nframe\n' >"$work/two.scn"

# Runs fuzz until it has said how it goes (its status line, a second after it began), then sends
# it SIGNAL; its exit status is fuzz's.
#   stopped_by SIGNAL FUZZ_ARGUMENTS...
stopped_by() {
    local signal=$1
    shift
    "$simhost" fuzz --status --duration 10m "$@" >"$work/fuzz.out" 2>&1 &
    local pid=$!
    for _ in $(seq 300); do
        grep -q "^[0-9.]* s: " "$work/fuzz.out" && break
        sleep 0.1
    done
    kill "-$signal" "$pid"
    wait "$pid"
    local status=$?
    cat "$work/fuzz.out"
    return "$status"
}

failures=0
#   row NAME STATUS WORDS... -- COMMAND...
row() {
    local name=$1 expected=$2
    shift 2
    local words=()
    while [ "$1" != "--" ]; do
        words+=("$1")
        shift
    done
    shift
    "$@" >"$work/$name.out" 2>&1
    local status=$? problems=()
    [ "$status" = "$expected" ] || problems+=("exit status $status, not $expected")
    for w in "${words[@]}"; do
        if [[ $w == !* ]]; then
            ! grep -qF -- "${w#!}" "$work/$name.out" || problems+=("says: ${w#!}")
        else
            grep -qF -- "$w" "$work/$name.out" || problems+=("lacks: $w")
        fi
    done
    if [ ${#problems[@]} -eq 0 ]; then
        echo "PASS  $name"
        return
    fi
    echo "FAIL  $name"
    printf '      %s\n' "${problems[@]}"
    sed 's/^/      | /' "$work/$name.out"
    failures=$((failures + 1))
}

nothing="no frames and no calls: nothing to play (an empty or mistyped file?)"
row drive-empty-file 2 "simhost: $work/empty.scn: $nothing" "!frames;" -- \
    "$simhost" drive "$work/empty.scn" --plugin "$module"
row drive-comments-only 2 "simhost: $work/comments.scn: $nothing" "!frames;" -- \
    "$simhost" drive "$work/comments.scn" --plugin "$module"
row diff-comments-only 2 "simhost: $work/comments.scn: $nothing" "!agree" -- \
    "$simhost" diff "$module" "$module" "$work/comments.scn"
row fuzz-sigint 130 "stopped at the user's request (SIGINT)" " 0 faults found" -- \
    stopped_by INT --plugin "$module" -j 1 --seed 3 --out "$work/fuzz-int"
row fuzz-sigterm 143 "stopped at the user's request (SIGTERM)" " 0 faults found" -- \
    stopped_by TERM --plugin "$module" -j 1 --seed 3 --out "$work/fuzz-term"
row diff-crash-after-divergence 4 \
    "first divergence at call 3 (Elapse, frame 1; $late:6): brake: A returned 5, B returned 0" \
    "B: the module faulted: crashed (SIGSEGV) in Elapse, frame 5,000" "!agree" "!A: the module" -- \
    "$simhost" diff "$module" "$crash_late" "$late" --shrink-time 0 --trace-dir "$work/diff"
# A divergence only the closing Dispose shows is written as a scenario its replay command plays,
# not as one of no call, which diff refuses.
unload_replayed() {
    "$simhost" diff "$module" "$detach" "$work/two.scn" --trace-dir "$work/unload" >/dev/null 2>&1
    "$simhost" diff "$module" "$detach" "$work/unload/two-diff.scn"
}
row diff-replay-of-a-fault-at-unloading 4 "first divergence at the end of the run: A went on; B ended the process with status 0 while unloading the module" "!nothing to play" -- unload_replayed
# The page counts what the text counts, in its section and in its facts.
counts="4,999 frames; 2 expectations: 1 held, 0 failed, 1 not reached"
page_counts() {
    "$simhost" drive "$late" --plugin "$crash_late" --quiet --plot "$work/late.html"
    local status=$?
    sed -n 's/<[^>]*>//g; s/^totals//; /frames;/p' "$work/late.html" | sed 's/^/page: /'
    return "$status"
}
row drive-page-counts 4 "$counts" "page: $counts" "!page: 1 expectation" -- page_counts
if [ "$(grep -c "^page: $counts\$" "$work/drive-page-counts.out")" != 2 ]; then
    echo "FAIL  drive-page-counts: the page's section and facts do not both say: $counts"
    failures=$((failures + 1))
fi

[ "$failures" = 0 ]
