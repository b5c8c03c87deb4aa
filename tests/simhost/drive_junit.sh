#!/usr/bin/env bash
# drive --report x.xml writes JUnit that a reader other than ours takes as it should: each expect
# line a case, a failed one failed with what was found, and the drive's own case.
#   drive_junit.sh SIMHOST MODULE FAILING.scn PASSING.scn WORK      (SIMHOST_EMULATOR: wine)
set -uo pipefail
simhost=$1 module=$2 failing=$3 passing=$4 work=$5
mkdir -p "$work"
report=$work/drive.xml
rm -f "$report"
${SIMHOST_EMULATOR:-} "$simhost" drive "$module" "$failing" "$passing" --report "$report" \
    >"$work/stdout.txt" 2>"$work/stderr.txt"
status=$?
[ "$status" -eq 1 ] || { echo "simhost drive: status $status, not 1"; cat "$work/stderr.txt"; exit 1; }
# Debian's Python, which the Debian package of the reader is for.
/usr/bin/python3 - "$report" "$(basename "$failing")" <<'PY'
import sys
from junitparser import JUnitXml, Failure, Error

xml = JUnitXml.fromfile(sys.argv[1])
failing = sys.argv[2]
cases = {}
every = []
for suite in xml:
    for case in suite:
        every.append(case)
        cases[(case.classname, case.name.split(": ", 1)[1] if ": " in case.name else case.name)] = case

def result_of(case):
    kinds = [type(r) for r in case.result]
    return "failure" if Failure in kinds else "error" if Error in kinds else "passed"

want = {
    ("simhost.drive." + failing, "expect reverser 1"): ("failure", "got 0"),
    ("simhost.drive." + failing, "expect panel 22 0"): ("failure", "got 1"),
    ("simhost.drive.readme_example.scn", "expect panel 22 1"): ("passed", None),
    ("simhost.drive", "plays to its end"): ("passed", None),
}
problems = []
for key, (outcome, message) in want.items():
    case = cases.get(key)
    if case is None:
        problems.append("no case %s: %s" % key)
        continue
    if result_of(case) != outcome:
        problems.append("%s: %s is %s, not %s" % (key[0], key[1], result_of(case), outcome))
    if message is not None and case.result[0].message != message:
        problems.append("%s: message %r, not %r" % (key[1], case.result[0].message, message))
total = len(every)
failures = sum(1 for c in every if result_of(c) == "failure")
if xml.tests != total or xml.failures != failures:
    problems.append("the totals say %s tests, %s failures; the cases %s and %s"
                    % (xml.tests, xml.failures, total, failures))
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("%d cases read back, %d failed as they should" % (total, failures))
PY
