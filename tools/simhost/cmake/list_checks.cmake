# Writes the list of checks, as `simhost check --list` prints it, for simhost_add_tests.
#   cmake -DCOMMAND=emulator;simhost -DOUTPUT=file -P list_checks.cmake
# The output goes to a file, never a pipe: a process the emulator leaves running must not hold
# the build tool's output open.
file(WRITE "${OUTPUT}.in" "")
execute_process(COMMAND ${COMMAND} check --list
    OUTPUT_FILE "${OUTPUT}.new" ERROR_FILE "${OUTPUT}.err" INPUT_FILE "${OUTPUT}.in"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(READ "${OUTPUT}.err" error)
    message(FATAL_ERROR "simhost check --list failed (${status}): ${error}")
endif()
file(READ "${OUTPUT}.new" list)
string(REPLACE "\r" "" list "${list}")
if(NOT list MATCHES "^exports +level 1 ")
    message(FATAL_ERROR "simhost check --list printed no list of checks:\n${list}")
endif()
file(WRITE "${OUTPUT}" "${list}")
file(REMOVE "${OUTPUT}.new" "${OUTPUT}.err" "${OUTPUT}.in")
