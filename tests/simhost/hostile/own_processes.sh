# shellcheck shell=bash
# Sourced by the tests that start simhost themselves and look for its processes afterwards:
# simhost and every process it starts inherit a mark of this test's run in their environment, and
# the look counts (and ends) only the processes that carry it, so that another test's or another
# build tree's runs of the same module, at the same time on the machine, are never taken for this
# run's.
TEST_RUN_MARK=$(cat /proc/sys/kernel/random/uuid)
export TEST_RUN_MARK
# own_pids PATTERN: this run's processes whose command line matches PATTERN, one a line.
own_pids() {
    local pid
    for pid in $(pgrep -f -- "$1"); do
        if grep -qszxF "TEST_RUN_MARK=$TEST_RUN_MARK" "/proc/$pid/environ"; then
            echo "$pid"
        fi
    done
}
# own_processes PATTERN: the same, each with its command line.
own_processes() {
    local pid
    for pid in $(own_pids "$1"); do
        ps -o pid=,args= -p "$pid"
    done
}
