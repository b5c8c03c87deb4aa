# Runs simhost on a module that asks for core files and crashes, in a folder of its own, and
# fails when a core file appears there. Exits 77 (skipped) where the system writes cores
# elsewhere, or to a program: there is then nothing here to see.
#   cmake -DCOMMAND=simhost;args... -DDIR=folder -P no_core.cmake
file(READ /proc/sys/kernel/core_pattern pattern)
if(pattern MATCHES "^[|/]" OR pattern MATCHES "/")
    message("cores go to \"${pattern}\": nothing to see in the working folder")
    cmake_language(EXIT 77)
endif()
file(GLOB old "${DIR}/core*")
if(old)
    file(REMOVE ${old})
endif()
execute_process(COMMAND ${COMMAND} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT status EQUAL 4 OR NOT out MATCHES "FAIL  first-call:Elapse: crashed \\(SIGSEGV\\) in Elapse, frame 1")
    message(FATAL_ERROR "exit status ${status}, expected 4 and the crash")
endif()
file(GLOB cores "${DIR}/core*")
if(cores)
    message(FATAL_ERROR "a core file was written: ${cores}")
endif()
