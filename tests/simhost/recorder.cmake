# The recorder, which a real host loads in place of its plug-in: its pieces in-process, and round
# trips as hosts play it, from the installed package.
target_link_libraries(simhost_unit_tests PRIVATE simhost_recorder)

# A host of the tests' own that loads a module by its path and plays a session to it.
add_executable(session_host recorder/session_host.c)
target_include_directories(session_host PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(session_host PRIVATE -Wall -Wextra -Werror -Wpedantic)
target_link_libraries(session_host PRIVATE ats_runtime ${CMAKE_DL_LIBS})
if(NOT WIN32)
    # sigaction, in strict C.
    target_compile_definitions(session_host PRIVATE _POSIX_C_SOURCE=200809L)
endif()
# A module built with the sanitizers needs their runtime in the program that loads it.
if(ATS_SANITIZE)
    target_link_libraries(session_host PRIVATE ats_sanitize)
endif()

# The package installed, so that the recorder the round trips load is the one it holds.
set(recorder_prefix ${CMAKE_CURRENT_BINARY_DIR}/recorder-prefix)
add_test(NAME recorder-installed COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}
    ${CMAKE_COMMAND} --install . --prefix ${recorder_prefix})
set_tests_properties(recorder-installed PROPERTIES FIXTURES_SETUP recorder_package)
set(installed_recorder ${recorder_prefix}/lib/simhost/$<TARGET_FILE_NAME:simhost_recorder_module>)

# Each round trip: the case, the plug-in the recorder forwards to, and the case's own arguments.
set(recorder_cases
    "drive|${module}|${PROJECT_SOURCE_DIR}/tests/scenarios/readme_example.scn"
    "host|${module}|$<TARGET_FILE:session_host>|900|$<TARGET_FILE:regen_cutout_variant>"
    "crash|$<TARGET_FILE:broken_crash_late>|${CMAKE_CURRENT_SOURCE_DIR}/long.scn"
    "catch|$<TARGET_FILE:broken_crash_late>|$<TARGET_FILE:session_host>"
    "killed|${module}|$<TARGET_FILE:session_host>"
    "end-dispose|${module}|$<TARGET_FILE:session_host>"
    "end-exit|${module}|$<TARGET_FILE:session_host>"
    "end-_exit|${module}|$<TARGET_FILE:session_host>"
    "end-kill|${module}|$<TARGET_FILE:session_host>"
    "end-crash|${module}|$<TARGET_FILE:session_host>"
    "shrink|$<TARGET_FILE:broken_crash>|${CMAKE_CURRENT_SOURCE_DIR}/recorder/signal.scn"
    "no-settings|${module}"
    "renamed|${module}"
    "wrong-settings|${module}"
    "missing-plugin|${module}")
if(NOT WIN32)
    list(APPEND recorder_cases "fork|${module}|$<TARGET_FILE:session_host>")
endif()
if(WIN32)
    list(APPEND recorder_cases
        "abi-host|${module}|${PROJECT_BINARY_DIR}/tests/interface/abi_host.exe")
endif()
foreach(row IN LISTS recorder_cases)
    string(REPLACE "|" ";" fields "${row}")
    list(POP_FRONT fields name plugin)
    add_test(NAME recorder-${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/recorder/recorder.sh
        ${name} ${CMAKE_CURRENT_BINARY_DIR}/recorder-${name} $<TARGET_FILE:simhost>
        ${installed_recorder} ${plugin} ${fields})
    set_tests_properties(recorder-${name} PROPERTIES FIXTURES_REQUIRED recorder_package
        ENVIRONMENT "SIMHOST_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
    # Not beside a test of the same module that looks for its survivors.
    if(plugin MATCHES "TARGET_FILE:(broken_[a-z_0-9]+)>")
        set_tests_properties(recorder-${name} PROPERTIES RESOURCE_LOCK ${CMAKE_MATCH_1})
    endif()
endforeach()

# Natively the module shares the C++ runtime, so that a test's operator new counts its allocations.
if(NOT WIN32)
    add_executable(recorder_allocation_test recorder/allocation_test.cpp)
    target_link_libraries(recorder_allocation_test PRIVATE simhost_module GTest::gtest)
    add_test(NAME recorder-allocation COMMAND recorder_allocation_test
        $<TARGET_FILE:simhost_recorder_module> ${module})
endif()

# Its export table: the sixteen entry points, and on Windows what a bare machine needs.
if(WIN32)
    add_test(NAME recorder-exports COMMAND bash ${PROJECT_SOURCE_DIR}/tests/check-dll.sh
        ${ATS_EXPORT_LISTS}/exports.txt ${CMAKE_OBJDUMP} $<TARGET_FILE:simhost_recorder_module> ${CMAKE_SIZEOF_VOID_P}
        ${PROJECT_VERSION} simhost_recorder)
else()
    add_test(NAME recorder-exports COMMAND bash ${PROJECT_SOURCE_DIR}/tests/check-exports.sh
        ${ATS_EXPORT_LISTS}/exports.txt $<TARGET_FILE:simhost_recorder_module>)
endif()
