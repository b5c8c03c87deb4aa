#!/usr/bin/env bash
# What simhost writes, and over what, and input as people write it: each row a small fixture, the
# command, its exit status, the words it must say (and those it must not), and the files that must
# be left as they were.
#   outputs.sh SIMHOST MODULE HUNGRY_MODULE SOURCE_DIR WORK_DIR
# HUNGRY_MODULE is the hostile module that takes all the memory there is in Load; "none" leaves
# out its row (a sanitized build maps more than any limit allows).
set -uo pipefail
export S=$1 M=$2 H=$3
src=$4
work=$5
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

cp "$src/failing.scn" gc.scn
cp "$src/long.scn" long.scn
"$S" drive gc.scn --plugin "$M" --csv --ignore-expect >g.csv 2>/dev/null
echo "<old page>" >same.html
echo "not a folder" >plain-file
ln -s g.csv link.csv

# Input as an editor writes it, and input that holds a NUL byte.
printf '\xEF\xBB\xBF' >bom.csv
cat g.csv >>bom.csv
sed 's/,1,/,\x00,/' g.csv >nul.csv
printf 'frame 20\nbeacon 1\0 2 3 4\n' >nul.scn
printf '12\n3\0 4\n' >nul-values.txt

failed=0
# row NAME STATUS WORDS KEPT COMMAND [UNSAID]: COMMAND runs in bash in the work folder; WORDS and
# UNSAID are extended regexes of its output; KEPT the file it must leave byte for byte. Each
# COMMAND is in single quotes, to be expanded by the bash that runs it.
# shellcheck disable=SC2016
row() {
    local name=$1 status=$2 words=$3 kept=$4 command=$5 unsaid=${6:-}
    local before after out got
    before=$(sha256sum <"$kept")
    out=$(bash -c "$command" 2>&1)
    got=$?
    after=$(sha256sum <"$kept")
    local why=""
    [ "$got" = "$status" ] || why+="exit status $got, expected $status; "
    grep -Eq -- "$words" <<<"$out" || why+="the output lacks: $words; "
    if [ -n "$unsaid" ] && grep -Eq -- "$unsaid" <<<"$out"; then why+="the output has: $unsaid; "; fi
    [ "$before" = "$after" ] || why+="changed: $kept; "
    # A temporary file of an output that was never put in place is gone with it.
    local left
    left=$(find . -name '.*.part' | head -n 3)
    [ -z "$left" ] || why+="left behind: $left; "
    if [ -n "$why" ]; then
        echo "FAIL  $name: $why"
        sed 's/^/      | /' <<<"$out"
        failed=1
    else
        echo "ok    $name"
    fi
}

row report-over-golden 2 '^simhost: --report g.csv is the file of --golden g.csv' "g.csv" \
    '"$S" drive gc.scn --plugin "$M" --golden g.csv --report g.csv' 'matches'
row report-through-a-link-over-golden 2 '--report link.csv is the file of --golden g.csv' \
    "g.csv" '"$S" drive gc.scn --plugin "$M" --golden g.csv --report link.csv --format csv'
row report-over-scenario 2 '--report gc.scn is the file of the scenario gc.scn' "gc.scn" \
    '"$S" drive gc.scn --plugin "$M" --report gc.scn --format csv'
row page-and-report-on-one-file 2 '--report ./same.html and --plot same.html are one file' \
    "same.html" '"$S" drive gc.scn --plugin "$M" --plot same.html --report ./same.html --format junit'
row fuzz-out-a-file 2 '^simhost: --out plain-file: cannot write there: not a directory' \
    "plain-file" '"$S" fuzz "$M" --out plain-file --runs 1' 'fuzzing|runs?,'
row missing-tmpdir 2 \
    '^simhost: the temporary folder '"$work"'/none: cannot write there: No such file or directory' \
    "g.csv" 'TMPDIR="$PWD/none" "$S" drive gc.scn --plugin "$M" --golden g.csv' 'faulted|matches'
# Under a file-size limit below the channel's size, simhost cannot run the module at all; its JUnit
# report says so as simhost's error, not as a fault (else 7).
row file-size-limit 2 \
    'simhost cannot make the channel to the child, a file in memory of [0-9,]+ bytes: File too large \(the file-size limit, ulimit -f, is 1,048,576 bytes\): the drive did not run' \
    "g.csv" 'ulimit -f 1024; "$S" drive long.scn --plugin "$M" --golden g.csv --update-golden \
        --report limited.xml; status=$?; grep -q "type=\"simhost\"" limited.xml || exit 7; exit $status' \
    'faulted'

row byte-order-mark-in-golden 0 '^the drive matches bom.csv' "bom.csv" \
    '"$S" drive gc.scn --plugin "$M" --golden bom.csv -q --ignore-expect'
row nul-in-golden 1 '^nul.csv:2: panel\[22\], time_ms 20: expected "\\0" \(a NUL byte\), got 1$' \
    "nul.csv" '"$S" drive gc.scn --plugin "$M" --golden nul.csv -q --ignore-expect'
row nul-in-scenario 2 '^nul.scn:2:8: expected the beacon type \(integer\), found "1\\0" \(a NUL byte\)$' \
    "nul.scn" '"$S" drive nul.scn --plugin "$M"'
row nul-in-values 2 'nul-values.txt:2:1: expected an integer \(up to 32 bits\) or a real, found "3\\0 4" \(a NUL byte\)$' \
    "nul-values.txt" '"$S" fuzz "$M" --values nul-values.txt --runs 1'

# Ended by Ctrl-C while the report is being written: the old report stays, and nothing is left
# beside it (the row's look for .part files); the status is the shell's 130.
printf 'frame 20 0 5000000\n' >endless.scn
echo "<old report>" >old.json
row interrupted-while-writing 130 '^simhost: ended by SIGINT; [0-9]+ runs? ended' "old.json" \
    'set -m; "$S" drive endless.scn --plugin "$M" --report old.json -q >/dev/null & pid=$!
     for _ in $(seq 100); do ls -A | grep -q "[.]part$" && break; sleep 0.05; done
     kill -INT $pid; wait $pid'

# The one rewrite of an input: through a link the file it names is replaced, the link stays.
cp g.csv before.csv
row update-golden-through-a-link 0 '^wrote link.csv \(6,000 rows\)' "gc.scn" \
    '"$S" drive long.scn --plugin "$M" --golden link.csv --update-golden -q'
if [ ! -L link.csv ] || cmp -s g.csv before.csv; then
    echo "FAIL  update-golden-through-a-link: link.csv is no longer a link, or g.csv is as it was"
    failed=1
fi
cp before.csv g.csv

# A full disk: a tmpfs of 64 KB, where the user may mount one; the old golden file stays whole.
if unshare --mount --map-root-user true 2>/dev/null; then
    mkdir -p small
    # In the tmpfs, once simhost has returned: the old file whole (else 9), and nothing beside it
    # (else 8).
    row full-disk 2 '^small/g.csv: cannot write the golden file: No space left on device' "g.csv" \
        'unshare --mount --map-root-user bash -c "mount -t tmpfs -o size=64k tmpfs small &&
         cp g.csv small/g.csv && \"\$S\" drive long.scn --plugin \"\$M\" --golden small/g.csv \
         --update-golden -q; status=\$?; cmp -s small/g.csv g.csv || exit 9;
         [ \"\$(ls -A small)\" = g.csv ] || exit 8; exit \$status"'
    # A temporary folder that fills up while the drive's frames are kept there.
    row full-temporary-folder 2 \
        '^simhost: cannot keep the drive.s frames in the temporary folder small: No space left on device' \
        "g.csv" 'unshare --mount --map-root-user bash -c "mount -t tmpfs -o size=64k tmpfs small &&
         TMPDIR=small \"\$S\" drive long.scn --plugin \"\$M\" --csv >/dev/null"' 'faulted'
else
    echo "skip  full-disk: no mount namespace here"
fi

# Memory: a module that takes all there is in Load, under a limit of the user's (ulimit -v).
if [ "$H" != none ]; then
    row memory-hoarded-under-ulimit-v 4 \
        'FAIL  frame-time: used more than [0-9,]+ MB: it holds [0-9,]+ MB of heap in [0-9,]+ blocks, [0-9,]+ MB of them allocated during Load; simhost could allocate nothing after' \
        "g.csv" \
        'ulimit -v 1000000; HOSTILE_MEMORY=hoard "$S" check "$H" --only frame-time --shrink-time 0 --trace-dir traces' \
        'bad_alloc'
fi
exit $failed
