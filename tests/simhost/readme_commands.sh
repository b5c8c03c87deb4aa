#!/usr/bin/env bash
# Every command README.md and simhost's manual show (an indented line that starts with a program:
# scripts/..., build/..., ./..., simhost, cmake, ctest or python3) is run here and must end with
# status 0, is run by a stage of scripts/test (said below, where), or is plainly a template: it
# names the reader's own files (my_plugin.so, MODULE, ~/simhost, a build-win64 of their own, ...). A command the manuals gain
# that is none of these fails the test, so that none goes stale unseen.
#   readme_commands.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The commands run here, from a folder laid out as the source tree for them: build/native is the
# tree under test, tests/ the sources', and what a command writes stays in the folder.
ran=(
    "build/native/simhost drive tests/scenarios/readme_example.scn --plugin build/native/regen_cutout.so"
    "build/native/simhost check --plugin build/native/regen_cutout.so"
    "build/native/simhost drive --plugin build/native/regen_cutout.so --plot demo.html"
    "python3 tests/simhost/pages.py screenshot demo.html tools/simhost/simhost-drive-page.png 1040 1250"
)
# The commands a stage of scripts/test runs as they are shown, or the suite itself.
elsewhere=(
    "scripts/demo|scripts/test's native stage"
    "scripts/test|CI, through .ci/run"
    "scripts/test native|CI, as a stage of scripts/test"
    "cmake --workflow --preset native|scripts/test's native stage"
    "cmake --preset native && cmake --build --preset native|the native workflow's configure and build"
)
template='my_|MODULE|~/|\.\.\.|magic|found\.scn|build-win64|[0-9]{4}-[0-9]{2}-[0-9]{2}_'

# The commands shown: indented lines that start with a program, continued over a trailing \,
# less a comment after two spaces.
shown() {
    awk '
        /^```/ { fenced = !fenced; next }
        fenced { next }
        joined != "" { rest = $0; sub(/^ +/, "", rest); line = joined " " rest; joined = "" }
        joined == "" && line == "" { line = $0 }
        /\\$/ { sub(/ *\\$/, "", line); joined = line; line = ""; next }
        {
            if (line ~ /^    (scripts\/|build\/|\.\/|simhost |cmake |ctest |python3 )/) {
                sub(/^    /, "", line); sub(/  +#.*$/, "", line); sub(/ +$/, "", line)
                print line
            }
            line = ""
        }' "$@"
}

mkdir -p "$work/build" "$work/tools/simhost"
ln -s "$build_dir" "$work/build/native"
ln -s "$source_dir/tests" "$work/tests"

failures=0
listed=0
while IFS= read -r command; do
    listed=$((listed + 1))
    if [[ " ${ran[*]} " == *" $command "* ]]; then
        if (cd "$work" && bash -c "$command") >"$work/out" 2>&1; then
            echo "RAN       $command"
        else
            echo "FAIL      $command: exit status $?"
            sed 's/^/          | /' "$work/out" | tail -20
            failures=$((failures + 1))
        fi
        continue
    fi
    where=""
    for entry in "${elsewhere[@]}"; do
        [ "${entry%%|*}" = "$command" ] && where=${entry#*|}
    done
    if [ -n "$where" ]; then
        echo "ELSEWHERE $command ($where)"
    elif [[ $command =~ $template ]]; then
        echo "TEMPLATE  $command"
    else
        echo "FAIL      $command: shown in a README, and neither run here, run elsewhere nor a" \
            "template; add it to tests/simhost/readme_commands.sh"
        failures=$((failures + 1))
    fi
done < <(shown "$source_dir/README.md" "$source_dir/tools/simhost/README.md")

if [ "$listed" -lt "${#ran[@]}" ]; then
    echo "FAIL      found only $listed commands in the READMEs"
    failures=$((failures + 1))
fi
for command in "${ran[@]}"; do
    if ! shown "$source_dir/README.md" "$source_dir/tools/simhost/README.md" |
        grep -qxF -- "$command"; then
        echo "FAIL      $command: run here, but no README shows it any more"
        failures=$((failures + 1))
    fi
done
[ "$failures" = 0 ]
