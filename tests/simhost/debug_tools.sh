#!/usr/bin/env bash
# One row of the table of tools a module's child runs under: the tool's own report must come
# through simhost, naming the module's code, and simhost's verdict must say what the tool found.
#   debug_tools.sh ROW SIMHOST LEAK_MODULE CLEAN_MODULE CRASH_MODULE SCENARIO
# Exits 77 (skipped) when the row's tool cannot run on this machine.
set -uo pipefail
row=$1 simhost=$2 leaking=$3 clean=$4 crashing=$5 scenario=$6
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1

fail() {
    echo "FAIL ($row): $1"
    echo "--- simhost's output:"
    cat out.txt
    exit 1
}

# drive MODULE TOOL...: one frame under the tool; the status in $status, the output in out.txt.
drive() {
    local module=$1
    shift
    "$simhost" drive "$scenario" --plugin "$module" --ignore-expect -q --under "$*" >out.txt 2>&1
    status=$?
}

case $row in
memcheck)
    drive "$leaking" valgrind
    [ $status -eq 1 ] || fail "exit status $status, not 1"
    grep -Eq '4,096 bytes in 1 blocks are definitely lost' out.txt || fail "no leak record"
    grep -Eq 'by 0x[0-9A-F]+: broken_hook \(leak\.c:[0-9]+\)' out.txt ||
        fail "the leak record does not name the module's function and line"
    grep -q 'valgrind found errors in the module' out.txt || fail "no verdict of valgrind's"
    grep -q "simhost's heap does not serve them" out.txt || fail "the heap's step aside unsaid"
    ;;
memcheck-clean)
    drive "$clean" valgrind
    [ $status -eq 0 ] || fail "exit status $status, not 0"
    grep -q 'ERROR SUMMARY: 0 errors' out.txt || fail "no clean summary of valgrind's"
    ;;
memcheck-rerun)
    # check, fuzz, shrink and diff under memcheck: each says what it found, and the commands it
    # prints to run the same again carry --under, and do.
    printf 'frame\nsignal 3\nframe\n' >crash.scn
    "$simhost" check --plugin "$crashing" --only random --random-calls 200 -j 1 --shrink-time 0 \
        --under valgrind >out.txt 2>&1
    status=$?
    [ $status -eq 4 ] || fail "check: exit status $status, not the fault's 4"
    reproduce=$(sed -n 's/^ *seed [0-9]*; reproduce: //p' out.txt)
    [[ $reproduce == *" --under valgrind" ]] || fail "check: the reproduce line lacks --under"
    # The limits scaled for the tool are left to be scaled again.
    [[ $reproduce != *--timeout-ms* ]] || fail "check: the scaled limits are in the reproduce line"
    grep -Eq '^ *replay: .* drive .*random\.scn --plugin .* --under valgrind$' out.txt ||
        fail "check: the replay line lacks --under"
    # --debug added to the replay: the drive under the tool, then under gdb without it.
    replay=$(sed -n 's/^ *replay: //p' out.txt)
    eval "$replay" -q --debug-batch >again.txt 2>&1 </dev/null
    status=$?
    [ $status -eq 4 ] && grep -q '^simhost: under valgrind (memcheck)' again.txt &&
        grep -Eq 'Breakpoint 1, simhost_before_call \(call_number=[0-9]+, entry_point=0x[0-9a-f]+ "SetSignal"' again.txt ||
        { cat again.txt; fail "check: the replay with --debug-batch did not stop at the call under gdb"; }
    eval "$reproduce" >again.txt 2>&1
    status=$?
    [ $status -eq 4 ] && grep -q 'FAIL  random: crashed (SIGSEGV) in SetSignal' again.txt &&
        grep -q '^simhost: under valgrind (memcheck)' again.txt ||
        { cat again.txt; fail "check: the reproduce line did not fail the same way under valgrind"; }

    "$simhost" fuzz --plugin "$leaking" --duration 2s --runs 1 -j 1 --calls 20 --shrink-time 0 \
        --under valgrind >out.txt 2>&1
    status=$?
    [ $status -eq 1 ] || fail "fuzz: exit status $status, not 1"
    grep -q '^FAULT  valgrind found errors in the module' out.txt || fail "fuzz: valgrind's errors are no finding"
    grep -Eq 'reproduce: .* fuzz .* --under valgrind$' out.txt || fail "fuzz: the reproduce line lacks --under"
    replay=$(sed -n 's/^ *replay: //p' out.txt)
    [[ $replay == *" --under valgrind" ]] || fail "fuzz: the replay line lacks --under"
    eval "$replay" -q >again.txt 2>&1
    status=$?
    [ $status -eq 1 ] && grep -q 'definitely lost' again.txt ||
        { cat again.txt; fail "fuzz: the replay did not show valgrind's leak record"; }

    "$simhost" shrink crash.scn --plugin "$leaking" --shrink-time 20s --under valgrind >out.txt 2>&1
    status=$?
    [ $status -eq 1 ] || fail "shrink: exit status $status, not 1"
    grep -Eq '^module\| .*definitely lost' out.txt || fail "shrink: valgrind's report is not shown"
    grep -Eq 'the failing calls: 1 of 4 calls, shrunk' out.txt || fail "shrink: not shrunk under valgrind"
    grep -Eq '^ *replay: .*crash-shrunk\.scn --plugin .* --under valgrind$' out.txt ||
        fail "shrink: the replay line lacks --under"

    "$simhost" diff "$crashing" "$clean" crash.scn --shrink-time 0 --under valgrind >out.txt 2>&1
    status=$?
    [ $status -eq 4 ] || fail "diff: exit status $status, not the fault's 4"
    grep -q '^first divergence at call 2' out.txt || fail "diff: no divergence"
    grep -Eq '^A module\| .*Memcheck' out.txt || fail "diff: valgrind's report on A is not shown"
    grep -Eq '^ *replay: .* diff .*crash-diff\.scn --under valgrind$' out.txt ||
        fail "diff: the replay line lacks --under"
    ;;
callgrind)
    drive "$leaking" valgrind --tool=callgrind
    [ $status -eq 0 ] || fail "exit status $status, not 0"
    [ -s callgrind.out.drive ] || fail "no callgrind.out.drive"
    callgrind_annotate callgrind.out.drive >profile.txt 2>&1 || fail "callgrind_annotate failed"
    grep -Eq 'leak\.c:broken_hook .*broken_leak' profile.txt ||
        { cat profile.txt; fail "the profile does not name the module's function"; }
    ;;
strace)
    drive "$leaking" strace -f -e trace=openat
    [ $status -eq 0 ] || fail "exit status $status, not 0"
    grep -Eq "^module\| .*openat\(AT_FDCWD, \"[^\"]*broken_leak[^\"]*\", O_RDONLY" out.txt ||
        fail "strace's line for the module's opening is not in the output"
    ;;
perf)
    perf record -q -o probe.data true >/dev/null 2>&1 || { echo "perf cannot record here"; exit 77; }
    drive "$leaking" perf record -q
    [ $status -eq 0 ] || fail "exit status $status, not 0"
    [ -s perf.data.drive ] || fail "no perf.data.drive"
    perf report -i perf.data.drive --stdio --sort comm >report.txt 2>&1 || fail "perf report failed"
    grep -q simhost report.txt || { cat report.txt; fail "the profile has no sample of the child"; }
    ;;
gdb-batch)
    # The crash module faults in SetSignal, the drive's second call.
    printf 'frame\nsignal 3\nframe\n' >crash.scn
    "$simhost" drive crash.scn --plugin "$crashing" -q --debug-batch >out.txt 2>&1 </dev/null
    status=$?
    [ $status -eq 4 ] || fail "exit status $status, not the fault's 4"
    grep -q 'stopped before call 2' out.txt || fail "the call to stop before is not said"
    grep -Eq 'Breakpoint 1, simhost_before_call \(call_number=2, entry_point=0x[0-9a-f]+ "SetSignal", argument=3' out.txt ||
        fail "gdb did not stop before the call with its arguments shown"
    grep -Eq '^module\| #0 .* in broken_hook \(entry=at_SetSignal.*crash\.c:[0-9]+' out.txt ||
        fail "the backtrace does not name the module's faulting function and line"
    ;;
gdb-terminal)
    # At a terminal (script's), gdb has it while the child sits at the breakpoint: what is typed
    # goes to gdb, and the drive ends when gdb does.
    command -v script >/dev/null || { echo "no script to make a terminal"; exit 77; }
    printf 'frame\nsignal 3\nframe\n' >crash.scn
    printf 'continue\nbacktrace 1\nkill\ny\nquit\n' |
        script -qec "$(printf '%q ' "$simhost" drive crash.scn --plugin "$crashing" -q --debug)" \
            /dev/null >typed.txt 2>&1
    status=$?
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' typed.txt | tr -d '\r' >out.txt
    [ $status -eq 4 ] || fail "exit status $status, not the fault's 4"
    grep -Eq '^Breakpoint 1, simhost_before_call \(call_number=2,' out.txt ||
        fail "gdb did not stop before the call at the terminal"
    grep -Eq '^#0 .* in broken_hook \(entry=at_SetSignal' out.txt ||
        fail "what was typed at gdb's prompt did not reach it"
    ;;
gdb-command)
    # Without a terminal, the command that stops there in one.
    printf 'frame\nsignal 3\nframe\n' >crash.scn
    "$simhost" drive crash.scn --plugin "$crashing" -q --debug >out.txt 2>&1 </dev/null
    status=$?
    [ $status -eq 4 ] || fail "exit status $status, not the fault's 4"
    grep -Eq "^  .*simhost drive crash\.scn --plugin .*broken_crash.* -q --debug --break-at 2$" out.txt ||
        fail "no command to run in a terminal"
    ;;
windows-command)
    # The Windows build under Wine (SIMHOST_EMULATOR): the drive as without --debug, then the
    # command that debugs the same sources' Linux module at the faulting call.
    printf 'frame\nsignal 3\nframe\n' >crash.scn
    ${SIMHOST_EMULATOR:-} "$simhost" drive crash.scn --plugin "$crashing" -q --debug >out.txt 2>&1 </dev/null
    status=$?
    tr -d '\r' <out.txt >plain.txt && mv plain.txt out.txt
    [ $status -eq 4 ] || fail "exit status $status, not the fault's 4"
    grep -q 'crashed (exception 0xC0000005, access violation) in SetSignal, call 2' out.txt ||
        fail "the drive's fault is not said"
    grep -Eq "^  simhost drive crash\.scn --plugin broken_crash\.so -q --debug --break-at 2$" out.txt ||
        fail "no command for the Linux module at the faulting call"
    ;;
asan)
    # Each build of the overflowing module, through check: the sanitizer's report is the finding,
    # its stack in the module's output.
    IFS=: read -ra modules <<<"${SANITIZED_MODULES:-}"
    [ ${#modules[@]} -gt 0 ] || { echo "no sanitized module was built"; exit 77; }
    for module in "${modules[@]}"; do
        "$simhost" check --plugin "$module" --only memory --shrink-time 0 >out.txt 2>&1
        status=$?
        [ $status -eq 4 ] || fail "$module: exit status $status, not the fault's 4"
        grep -q 'is built with AddressSanitizer' out.txt || fail "$module: the sanitizer unsaid"
        grep -Eq 'FAIL  memory: ended the process with status 1 during Elapse \(frame 3\); AddressSanitizer reported: SUMMARY: AddressSanitizer: heap-buffer-overflow [^ ]*overflow\.c:19' out.txt ||
            fail "$module: the finding is not the sanitizer's summary"
        grep -Eq 'module\| +#0 0x[0-9a-f]+ in broken_hook [^ ]*overflow\.c:19' out.txt ||
            fail "$module: the sanitizer's stack is not in the output"
    done
    ;;
*)
    echo "no row $row"
    exit 2
    ;;
esac
echo "PASS ($row)"
