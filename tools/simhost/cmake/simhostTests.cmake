# simhost_add_tests(TARGET module
#                   [NAME_PREFIX prefix]          the tests' names begin with it (default: TARGET)
#                   [LEVEL 1|2|3]                 the checks up to this level (default 2)
#                   [SCENARIOS file|folder|glob...]
#                   [ARGS arg...]                 for every simhost command (--panel-size 64)
#                   [CHECK_ARGS arg...]           for the checks only (--random-calls 10000)
#                   [DRIVE_ARGS arg...]           for the drives only (--tolerance speed=1e-3)
#                   [TIMEOUT seconds]             ctest's limit for each test
#                   [SEED number]                 the checks' random sequences (default 1)
#                   [ALLOW_INCOMPLETE])           a check not carried out is skipped, not failed
#
# Registers a ctest test for each of simhost's checks up to LEVEL, named <prefix>.check.<name>,
# which runs `simhost check <module> --only <name>`, and one for each scenario, named
# <prefix>.drive.<file name without .scn>, which runs `simhost drive <module> <file>`; a scenario
# with a golden file beside it (overspeed.scn, overspeed.csv) is also compared with it. SCENARIOS
# takes files, folders (every .scn in them) and globs (drives/*.scn), relative to the current
# source folder; one that names no scenario is an error, as is a name two tests would share.
#
# A test passes when simhost ran and said so: its exit status is 0 and it printed its totals (a
# check's "N passed, M failed, K skipped", a drive's "N frames; ..."). A simhost that did not run
# (an emulator that cannot start it, a program that is not simhost) fails, whatever its status.
# A warning passes and is shown in the test's output. A check that could not be carried out (a
# SKIP: the module is too slow for it) fails, as it passed nothing; with ALLOW_INCOMPLETE it is
# reported as skipped. The checks run with one seed, the same on every run, so that a verdict
# changes only with the module (configuring prints it; SEED sets another). The scenarios a
# failing check writes go to <build folder>/simhost-traces/<prefix>/.
#
# The checks are read when ctest runs, from the list the simhost package carries (the target
# property SIMHOST_CHECKS_FILE of simhost::simhost), so configuring never runs simhost. When
# cross-compiling, simhost (which then runs the target's modules: the package refuses a prefix for
# another system) runs through CMAKE_CROSSCOMPILING_EMULATOR.
set(_SIMHOST_RUN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/simhostRun.cmake")

# The scenario files SCENARIOS names, each as an absolute path.
function(_simhost_scenarios out)
    set(files)
    foreach(item IN LISTS ARGN)
        get_filename_component(path "${item}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        if(IS_DIRECTORY "${path}")
            file(GLOB found CONFIGURE_DEPENDS "${path}/*.scn")
        elseif(item MATCHES "[*?[]")
            file(GLOB found CONFIGURE_DEPENDS "${path}")
        elseif(EXISTS "${path}")
            set(found "${path}")
        else()
            message(FATAL_ERROR "simhost_add_tests: no scenario ${path}")
        endif()
        if(NOT found)
            message(FATAL_ERROR "simhost_add_tests: SCENARIOS ${item} names no scenario")
        endif()
        list(SORT found)
        list(APPEND files ${found})
    endforeach()
    list(REMOVE_DUPLICATES files)
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

function(simhost_add_tests)
    cmake_parse_arguments(PARSE_ARGV 0 arg "ALLOW_INCOMPLETE" "TARGET;NAME_PREFIX;LEVEL;TIMEOUT;SEED"
                          "SCENARIOS;ARGS;CHECK_ARGS;DRIVE_ARGS")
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
    if(DEFINED arg_TIMEOUT AND NOT arg_TIMEOUT MATCHES "^[0-9]+$")
        message(FATAL_ERROR "simhost_add_tests: TIMEOUT is whole seconds, found \"${arg_TIMEOUT}\"")
    endif()
    if(NOT DEFINED arg_SEED)
        set(arg_SEED 1)
    endif()
    if(NOT arg_SEED MATCHES "^[1-9][0-9]*$")
        message(FATAL_ERROR "simhost_add_tests: SEED is a whole number above 0, found \"${arg_SEED}\"")
    endif()
    if("--seed" IN_LIST arg_ARGS OR "--seed" IN_LIST arg_CHECK_ARGS)
        message(FATAL_ERROR "simhost_add_tests: give the seed as SEED, not as --seed")
    endif()
    if(NOT DEFINED arg_NAME_PREFIX)
        set(arg_NAME_PREFIX "${arg_TARGET}")
    endif()
    if(NOT TARGET simhost::simhost)
        message(FATAL_ERROR "simhost_add_tests: no simhost::simhost; find_package(simhost) first")
    endif()
    set(emulator)
    if(CMAKE_CROSSCOMPILING)
        if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
            message(FATAL_ERROR "simhost_add_tests: cross-compiling for ${CMAKE_SYSTEM_NAME}, "
                "simhost runs only through CMAKE_CROSSCOMPILING_EMULATOR (wine for Windows), "
                "and it is not set")
        endif()
        set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()

    # The checks' names are known only when ctest runs, so a prefix is kept for one call.
    get_property(taken GLOBAL PROPERTY SIMHOST_TEST_PREFIXES)
    if("${arg_NAME_PREFIX}" IN_LIST taken)
        message(FATAL_ERROR "simhost_add_tests: the tests ${arg_NAME_PREFIX}.* are registered "
                            "already; give this call a NAME_PREFIX of its own")
    endif()
    set_property(GLOBAL APPEND PROPERTY SIMHOST_TEST_PREFIXES "${arg_NAME_PREFIX}")

    set(module "$<TARGET_FILE:${arg_TARGET}>")
    set(run ${CMAKE_COMMAND} "-DEMULATOR=${emulator}" "-DSIMHOST=$<TARGET_FILE:simhost::simhost>")
    set(prefix "${arg_NAME_PREFIX}")

    _simhost_scenarios(scenarios ${arg_SCENARIOS})
    foreach(path IN LISTS scenarios)
        get_filename_component(name "${path}" NAME)
        string(REGEX REPLACE "[.]scn$" "" name "${name}")
        set(test "${prefix}.drive.${name}")
        if(TEST "${test}")
            message(FATAL_ERROR "simhost_add_tests: two scenarios make the test ${test}; "
                                "name them apart, or give each call a NAME_PREFIX of its own")
        endif()
        set(golden)
        string(REGEX REPLACE "[.]scn$" ".csv" golden_file "${path}")
        if(NOT golden_file STREQUAL path AND EXISTS "${golden_file}")
            set(golden --golden "${golden_file}")
        endif()
        add_test(NAME "${test}" COMMAND ${run} -DKIND=drive
            "-DARGUMENTS=drive;${module};${path};--color;never;${golden};${arg_ARGS};${arg_DRIVE_ARGS}"
            -P "${_SIMHOST_RUN_SCRIPT}")
        if(DEFINED arg_TIMEOUT)
            set_tests_properties("${test}" PROPERTIES TIMEOUT ${arg_TIMEOUT})
        endif()
    endforeach()

    # Written when the build system is generated, with the paths resolved; read by ctest.
    set(tests "${CMAKE_CURRENT_BINARY_DIR}/simhost_${prefix}_tests.cmake")
    set(checks "$<TARGET_PROPERTY:simhost::simhost,SIMHOST_CHECKS_FILE>")
    set(traces "${CMAKE_BINARY_DIR}/simhost-traces/${prefix}")
    message(STATUS "simhost_add_tests(${arg_TARGET}): the checks' seed is ${arg_SEED}")
    set(extra "--seed;${arg_SEED};${arg_ARGS};${arg_CHECK_ARGS}")
    set(skipped "")
    if(arg_ALLOW_INCOMPLETE)
        set(extra "--allow-incomplete;${extra}")
        set(skipped "set_tests_properties(${prefix}.check.\${name} PROPERTIES
            SKIP_REGULAR_EXPRESSION \"(^|\\n)SKIP  \${name}[: ]\")")
    endif()
    set(timeout "")
    if(DEFINED arg_TIMEOUT)
        set(timeout "set_tests_properties(${prefix}.check.\${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})")
    endif()
    file(GENERATE OUTPUT "${tests}" CONTENT "# simhost's checks of ${arg_TARGET}, one test each.
set(checks \"${checks}\")
if(NOT EXISTS \"\${checks}\")
    add_test(${prefix}.check.NOT_BUILT \"${CMAKE_COMMAND}\" -E echo
        \"simhost's list of checks is not there: \${checks}; build simhost first\")
    set_tests_properties(${prefix}.check.NOT_BUILT PROPERTIES WILL_FAIL TRUE)
    return()
endif()
file(STRINGS \"\${checks}\" lines)
foreach(line IN LISTS lines)
    if(line MATCHES \"^([^ ]+) +level ([0-9]+) \" AND NOT CMAKE_MATCH_2 GREATER ${arg_LEVEL})
        set(name \"\${CMAKE_MATCH_1}\")
        add_test(${prefix}.check.\${name} [==[${CMAKE_COMMAND}]==] [==[-DEMULATOR=${emulator}]==]
            [==[-DSIMHOST=$<TARGET_FILE:simhost::simhost>]==] -DKIND=check
            \"-DARGUMENTS=check;${module};--only;\${name};--level;${arg_LEVEL};--color;never;--trace-dir;${traces}/\${name};${extra}\"
            -P [==[${_SIMHOST_RUN_SCRIPT}]==])
        ${skipped}
        ${timeout}
    endif()
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${tests}")
endfunction()
