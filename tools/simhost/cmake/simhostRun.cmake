# Runs simhost for a test that simhost_add_tests registered, and passes only on evidence that it
# ran: exit status 0 and the totals it prints at the end. A program that is not simhost, or an
# emulator that never started it, prints no totals, and its status 0 is no pass.
#   cmake -DEMULATOR=wine -DSIMHOST=simhost -DKIND=check|drive -DARGUMENTS=a;b -P simhostRun.cmake
# A script run with -P sets no policies of its own: the empty arguments are dropped under the
# new behaviour, with no warning in every test's output.
cmake_policy(SET CMP0007 NEW)
list(REMOVE_ITEM ARGUMENTS "")
execute_process(COMMAND ${EMULATOR} "${SIMHOST}" ${ARGUMENTS}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out
    ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
if(KIND STREQUAL "check")
    set(evidence "(^|\n)[0-9,]+ passed, ([0-9,]+ warned, )?[0-9,]+ failed, [0-9,]+ skipped\r?\n")
else()
    set(evidence "(^|\n)[0-9,]+ frames?; [0-9,]+ expectations?")
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "simhost exited with status ${status}")
endif()
if(NOT out MATCHES "${evidence}")
    message(FATAL_ERROR "simhost printed no totals, so it did not run: ${EMULATOR} ${SIMHOST} "
                        "exited with status 0 and nothing to show for it")
endif()
