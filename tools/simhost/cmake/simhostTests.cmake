# simhost_add_tests(TARGET module [LEVEL 1|2|3] [SCENARIOS file...])
#
# Registers a ctest test for each of simhost's checks up to LEVEL (default 2), named
# simhost.check.<name>, which runs `simhost check --plugin <module> --only <name>`, and one for each
# scenario, named simhost.drive.<file name>, which runs `simhost drive <file> --plugin <module>`.
# A test passes when simhost's exit status is 0, so a warning passes and is shown in the test's
# output; a check that is skipped is reported as skipped. When cross-compiling, the tests run
# simhost through CMAKE_CROSSCOMPILING_EMULATOR.
#
# The checks are read when ctest runs, from the list the simhost package carries (the target
# property SIMHOST_CHECKS_FILE of simhost::simhost), so configuring never runs simhost.
function(simhost_add_tests)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;LEVEL" "SCENARIOS")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "simhost_add_tests: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_TARGET OR NOT TARGET "${arg_TARGET}")
        message(FATAL_ERROR "simhost_add_tests: TARGET must name the module's target, "
                            "found \"${arg_TARGET}\"")
    endif()
    if(NOT DEFINED arg_LEVEL)
        set(arg_LEVEL 2)
    endif()
    if(NOT arg_LEVEL MATCHES "^[123]$")
        message(FATAL_ERROR "simhost_add_tests: LEVEL must be 1, 2 or 3, found \"${arg_LEVEL}\"")
    endif()
    if(NOT TARGET simhost::simhost)
        message(FATAL_ERROR "simhost_add_tests: no simhost::simhost; find_package(simhost) first")
    endif()

    set(module "$<TARGET_FILE:${arg_TARGET}>")
    set(simhost ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:simhost::simhost>")

    foreach(scenario IN LISTS arg_SCENARIOS)
        get_filename_component(path "${scenario}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        get_filename_component(file "${path}" NAME)
        add_test(NAME "simhost.drive.${file}"
            COMMAND ${simhost} drive "${path}" --plugin "${module}" --color never)
    endforeach()

    # Written when the build system is generated, with the paths resolved; read by ctest.
    set(tests "${CMAKE_CURRENT_BINARY_DIR}/simhost_${arg_TARGET}_tests.cmake")
    set(checks "$<TARGET_PROPERTY:simhost::simhost,SIMHOST_CHECKS_FILE>")
    file(GENERATE OUTPUT "${tests}" CONTENT "# simhost's checks of ${arg_TARGET}, one test each.
set(simhost \"${simhost}\")
set(checks \"${checks}\")
if(NOT EXISTS \"\${checks}\")
    add_test(simhost.check.NOT_BUILT \"${CMAKE_COMMAND}\" -E echo
        \"simhost's list of checks is not there: \${checks}; build simhost first\")
    set_tests_properties(simhost.check.NOT_BUILT PROPERTIES WILL_FAIL TRUE)
    return()
endif()
file(STRINGS \"\${checks}\" lines)
foreach(line IN LISTS lines)
    if(line MATCHES \"^([^ ]+) +level ([0-9]+) \" AND NOT CMAKE_MATCH_2 GREATER ${arg_LEVEL})
        set(name \"\${CMAKE_MATCH_1}\")
        add_test(simhost.check.\${name} \${simhost} check --plugin \"${module}\" --only \${name}
            --level ${arg_LEVEL} --color never)
        set_tests_properties(simhost.check.\${name} PROPERTIES
            SKIP_REGULAR_EXPRESSION \"(^|\\n)SKIP  \${name}[: ]\")
    endif()
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${tests}")
endfunction()
