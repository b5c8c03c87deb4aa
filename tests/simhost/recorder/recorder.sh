#!/usr/bin/env bash
# A round trip through the recorder: a host loads it, from a folder of its own with its settings
# file, the recorder forwards to the plug-in, and the recording replays against the plug-in.
#   recorder.sh CASE WORK SIMHOST RECORDER PLUGIN [MORE...]
# CASE says what the host is and what must hold (see the cases below). With SIMHOST_EMULATOR set
# (wine), the Windows programs run under it.
set -uo pipefail
case_name=$1 work=$2 simhost=$3 recorder=$4 plugin=$5
shift 5
emulator=${SIMHOST_EMULATOR:-}
here=$(dirname "$0")
failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$work"
mkdir -p "$work/host"
cp "$recorder" "$work/host/"
recorder=$work/host/$(basename "$recorder")
settings=$work/host/simhost_recorder.ini
log=$work/host/simhost_recorder.log

# Runs a program, natively or under the emulator, with its output in $out and status in $status.
run() {
    out=$($emulator "$@" 2>&1 | tr -d '\r')
    status=${PIPESTATUS[0]}
    echo "== $* -> $status"
    echo "$out" | head -n 40
}

# The recordings the host's sessions made, $1 of them, in order.
the_recordings() {
    local folder=$1 count=$2
    recordings=("$folder"/*.scn)
    if [ ${#recordings[@]} -ne "$count" ] || [ ! -f "${recordings[0]}" ]; then
        fail "expected $count recordings in $folder, found: ${recordings[*]}"
        return 1
    fi
    recording=${recordings[0]}
    for file in "${recordings[@]}"; do
        echo "== $file ($(wc -l <"$file") lines)"
        head -n 30 "$file"
        echo "..."
        tail -n 5 "$file"
    done
}
the_recording() { the_recordings "$1" 1; }

expect_status() { [ "$status" -eq "$1" ] || fail "status $status, expected $1"; }
expect_output() { grep -Eq "$1" <<<"$out" || fail "the output lacks: $1"; }
expect_line() { grep -Eq "$1" "$2" || fail "$2 lacks a line: $1"; }

# The recordings replay against the plug-in, every frame the host played ($1, as simhost counts
# it: "1,000"), with every expectation holding; and they have some.
replays() {
    run "$simhost" drive "${recordings[@]}" --plugin "$plugin" --quiet
    expect_status 0
    expect_output "^$1 frames?; [0-9,]+ expectations: [1-9][0-9]* held, 0 failed"
}

case $case_name in
    drive)
        # simhost's own drive through the recorder: the same table as without it, and a
        # recording in the folder the settings name, the plug-in found relative to them.
        mkdir -p "$work/host/real"
        cp "$plugin" "$work/host/real/"
        printf 'plugin = real/%s\noutput = %s\n' "$(basename "$plugin")" "$work/out" >"$settings"
        run "$simhost" drive "$@" --plugin "$plugin" --csv
        direct=$out
        run "$simhost" drive "$@" --plugin "$recorder" --csv
        expect_status 0
        [ "$out" = "$direct" ] || fail "the drive through the recorder differs from the direct one"
        the_recording "$work/out" || exit 1
        expect_line '^expect reverser 0$' "$recording"
        expect_line '^expect panel 22 1$' "$recording"
        # As many frames as the CSV has rows (each begins with its scenario's quoted name; the
        # summary beside them goes to standard error).
        replays "$(grep -c '^"' <<<"$direct")"
        ;;
    host)
        # A host of the tests' own: the same results through the recorder as without it.
        host=$1 frames=$2 variant=$3
        printf 'plugin = %s\n' "$plugin" >"$settings"
        run "$host" "$plugin" "$frames"
        direct=$out
        run "$host" "$recorder" "$frames"
        expect_status 0
        [ "$out" = "$direct" ] || fail "the host's results through the recorder differ"
        the_recording "$work/host/recordings" || exit 1
        replays "$frames"
        # Another build of the plug-in fails the recording's expectations; without them, it plays.
        run "$simhost" drive "$recording" --plugin "$variant" --quiet
        expect_status 1
        expect_output "expect reverser 0: got 1"
        run "$simhost" drive "$recording" --plugin "$variant" --quiet --ignore-expect
        expect_status 0
        expect_output "; 0 expectations"
        ;;
    abi-host)
        # The host built for the platform's own ABI, whose checks of every result hold through
        # the recorder.
        printf 'plugin = %s\n' "$plugin" >"$settings"
        run "$1" "$recorder"
        expect_status 0
        expect_output "(^|[^0-9])0 failed"
        # Three sessions, Load to Dispose; the plug-in's mode outlives Dispose, so that they
        # replay together, in order.
        the_recordings "$work/host/recordings" 3 || exit 1
        expect_line '^# Session 3 of the host.s process: ' "${recordings[2]}"
        replays 100,023
        ;;
    crash)
        # A plug-in that crashes in frame N: the recording ends with the fault's line, and
        # replays to the same crash.
        printf 'plugin = %s\n' "$plugin" >"$settings"
        run "$simhost" drive "$1" --plugin "$recorder" --quiet
        expect_status 4
        expect_output "the module faulted: crashed \([^)]+\) in Elapse, frame 5,000 "
        the_recording "$work/host/recordings" || exit 1
        # A process that ends without closing its recording leaves blank lines after it.
        last=$(grep -v '^ *$' "$recording" | tail -n 1)
        grep -Eq '^# the plug-in faulted in the call above: (SIGSEGV at 0x0|exception 0xC0000005 \(access violation\)) in Elapse, frame 5,000$' <<<"$last" ||
            fail "the recording does not end with the fault's line: $last"
        run "$simhost" drive "$recording" --plugin "$plugin" --quiet
        expect_status 4
        expect_output "the module faulted: crashed \([^)]+\) in Elapse, frame 5,000 "
        ;;
    catch)
        # A host with a crash handler of its own: the recorder writes the fault's line, and the
        # crash goes on to the host's handler, as it would without the recorder.
        host=$1
        printf 'plugin = %s\n' "$plugin" >"$settings"
        run "$host" --catch "$recorder" 6000
        expect_status 0
        expect_output "the host caught the crash$"
        the_recording "$work/host/recordings" || exit 1
        expect_line '^# the plug-in faulted in the call above: (SIGSEGV at 0x0|exception 0xC0000005 \(access violation\)) in Elapse, frame 5,000$' "$recording"
        ;;
    killed)
        # A host killed in the middle of its session, as a simulator that hangs is killed: the
        # recording ends at a whole line and replays.
        host=$1
        printf 'plugin = %s\n' "$plugin" >"$settings"
        $emulator "$host" --pace 16 "$recorder" 100000 >"$work/host.out" 2>&1 &
        pid=$!
        # Until the recording holds some frames, or ten seconds have passed.
        for _ in $(seq 100); do
            sleep 0.1
            files=("$work"/host/recordings/*.scn)
            [ -f "${files[0]}" ] && [ "$(grep -c '^frame' "${files[0]}")" -ge 5 ] && break
        done
        kill -9 "$pid"
        wait "$pid" 2>/dev/null
        the_recording "$work/host/recordings" || exit 1
        [ "$(tail -c 1 "$recording" | od -An -c | tr -d ' ')" = '\n' ] ||
            fail "the recording does not end at a whole line"
        run "$simhost" drive "$recording" --plugin "$plugin" --quiet
        expect_status 0
        expect_output "^[0-9,]+ frames; [0-9,]+ expectations: [1-9][0-9]* held, 0 failed"
        ;;
    end-*)
        # A host that ends its process right after its last call, in each way a process ends:
        # every call it made is in the recording, the frames of the standing train at its end
        # too, and the recording replays them all.
        host=$1 how=${case_name#end-} frames=400
        printf 'plugin = %s\n' "$plugin" >"$settings"
        run "$host" --stand 150 --end "$how" "$recorder" $frames
        [ "$(grep -c '^[0-9]*: brake' <<<"$out")" -eq $frames ] || fail "the host did not play"
        case $how in
            dispose | exit | _exit) expect_status 0 ;;
            *) [ "$status" -ne 0 ] || fail "the host ended with status 0" ;;
        esac
        the_recording "$work/host/recordings" || exit 1
        if [ "$how" = dispose ]; then
            expect_line '^dispose$' "$recording"
        else
            ! grep -q '^dispose$' "$recording" || fail "a Dispose no host called is recorded"
        fi
        expect_line '^frame 16 0 1[0-9][0-9]$' "$recording"
        [ "$(tail -c 1 "$recording" | od -An -c | tr -d ' ')" = '\n' ] ||
            fail "the recording does not end at a whole line"
        replays $frames
        ;;
    shrink)
        # A recording that shows a fault, shrunk to the call that still shows it.
        printf 'plugin = %s\n' "$plugin" >"$settings"
        run "$simhost" drive "$1" --plugin "$recorder" --quiet
        expect_status 4
        the_recording "$work/host/recordings" || exit 1
        run "$simhost" shrink "$recording" --plugin "$plugin" --trace-dir "$work/shrunk"
        expect_status 4
        expect_output "the module crashed \([^)]+\) in SetSignal, call 1[0-9][0-9] "
        expect_output "the failing calls: 1 of 1[0-9][0-9] calls, shrunk"
        shrunk=("$work/shrunk"/*.scn)
        run "$simhost" drive "${shrunk[0]}" --plugin "$plugin" --quiet
        expect_status 4
        expect_output "crashed \([^)]+\) in SetSignal, call 1 "
        ;;
    fork)
        # A host that forks after its first call, whose child plays the session and ends with
        # _exit: the parent's recording keeps the parent's calls alone, and the child's its own,
        # which replays, and says where the calls before the fork are.
        host=$1 frames=300
        printf 'plugin = %s\n' "$plugin" >"$settings"
        run "$host" --fork --stand 100 --end _exit "$recorder" $frames
        expect_status 0
        the_recordings "$work/host/recordings" 2 || exit 1
        parent=${recordings[0]} child=${recordings[1]}
        [ "$(grep -v '^#' "$parent" | tr '\n' ' ')" = "version dispose " ] ||
            fail "the parent's recording has more than its calls, GetPluginVersion and Dispose"
        expect_line "^# The host's process is a fork of one whose recording is .*$(basename "$parent"): " "$child"
        recordings=("$child")
        replays $frames
        ;;
    renamed)
        # A recorder renamed as the plug-in it stands in for: its settings and its log are named
        # after it.
        name=my_plugin
        if [[ $recorder == *.dll ]]; then renamed=$work/host/$name.dll; else renamed=$work/host/lib$name.so; fi
        mv "$recorder" "$renamed"
        run "$simhost" drive "$here/idle.scn" --plugin "$renamed" --quiet
        expect_status 0
        [ ! -e "$log" ] || fail "the renamed recorder wrote $log"
        grep -Eq "^[0-9-]+ [0-9:]+ $name: cannot read .*$name.ini: " "$work/host/$name.log" ||
            fail "$work/host/$name.log does not say the settings $name.ini are missing"
        ;;
    no-settings | wrong-settings | missing-plugin)
        # The recorder loads, forwards nothing (a plug-in that does nothing passes the scenario,
        # which this project's fails), records nothing, and says in its log what to mend.
        case $case_name in
            no-settings) reason="cannot read .*simhost_recorder.ini: .*; write it beside the recorder" ;;
            wrong-settings)
                printf 'plugin = %s\nplugins = %s\n' "$plugin" "$plugin" >"$settings"
                reason="simhost_recorder.ini:2: unknown setting \"plugins\"" ;;
            missing-plugin)
                printf 'plugin = no-such-plug-in\n' >"$settings"
                reason="cannot load the plug-in: .*no-such-plug-in.*\(the plugin line of .*simhost_recorder.ini\)" ;;
        esac
        run "$simhost" drive "$here/idle.scn" --plugin "$recorder" --quiet
        expect_status 0
        [ ! -e "$work/host/recordings" ] || fail "a recording was made"
        if [ ! -f "$log" ]; then
            fail "no log beside the recorder"
        else
            echo "== $log"
            cat "$log"
            [ "$(wc -l <"$log")" -eq 1 ] || fail "the log has more than one line"
            grep -Eq "^[0-9-]+ [0-9:]+ simhost_recorder: .*$reason.*the recorder forwards nothing" "$log" ||
                fail "the log does not say: $reason"
        fi
        ;;
    *)
        fail "unknown case $case_name"
        ;;
esac
exit $failed
