# Installs simhost from this build tree into a prefix of its own, then configures, builds and
# tests the sample plug-in project against it, as a plug-in developer would; then takes the
# module away and sees each check's test fail, saying why.
# Last, a slow module's checks show how its outcomes map onto ctest's: a WARN passes and says so;
# a check not carried out fails, or is skipped when the project allows it.
#   cmake -DBUILD_TREE=dir -DSOURCE=dir -DOUTCOMES=dir -DSLOW_MODULE=file -DWORK=dir
#         -DGENERATOR=name -DSUFFIX=.so [-DTOOLCHAIN=file] -P external_project.cmake
function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(output "${out}" PARENT_SCOPE)
    set(status "${status}" PARENT_SCOPE)
    if(NOT what STREQUAL "may fail" AND NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed (${status}):\n${out}")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
set(build "${WORK}/build")
run("installing" ${CMAKE_COMMAND} --install "${BUILD_TREE}" --prefix "${prefix}")
foreach(file bin/simhost lib/cmake/simhost/simhostConfig.cmake
        lib/cmake/simhost/simhostConfigVersion.cmake include/simhost/host_records.hpp
        share/doc/simhost/README.md)
    if(NOT EXISTS "${prefix}/${file}" AND NOT EXISTS "${prefix}/${file}.exe")
        message(FATAL_ERROR "the prefix lacks ${file}")
    endif()
endforeach()

set(configure ${CMAKE_COMMAND} -S "${SOURCE}" -B "${build}" -G "${GENERATOR}"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${prefix}")
if(TOOLCHAIN)
    list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
run("configuring the plug-in project" ${configure})
if(NOT output MATCHES "simhost_add_tests[(]sample_plugin[)]: the checks' seed is 1\n")
    message(FATAL_ERROR "configuring did not print the checks' seed:\n${output}")
endif()
run("building the plug-in project" ${CMAKE_COMMAND} --build "${build}")

# The tests the helper registered: every level-1 check and the scenario, nothing of level 2.
run("listing the tests" ${CMAKE_CTEST_COMMAND} --test-dir "${build}" -N)
foreach(name sample_plugin.check.exports sample_plugin.check.first-call:Elapse
        sample_plugin.check.dispose-twice sample_plugin.drive.sample)
    string(REPLACE "." "[.]" pattern "${name}")
    if(NOT output MATCHES "Test +#[0-9]+: ${pattern}\n")
        message(FATAL_ERROR "no test ${name}:\n${output}")
    endif()
endforeach()
if(output MATCHES "sample_plugin[.]check[.]random")
    message(FATAL_ERROR "a level-2 check was registered at level 1:\n${output}")
endif()

run("testing the plug-in" ${CMAKE_CTEST_COMMAND} --test-dir "${build}" -j 4 --output-on-failure)
message("${output}")

# Without its module every check fails, naming the reason.
file(REMOVE "${build}/sample_plugin${SUFFIX}")
run("may fail" ${CMAKE_CTEST_COMMAND} --test-dir "${build}" --output-on-failure
    -R "^sample_plugin[.]check[.](exports|version)$")
if(status EQUAL 0 OR NOT output MATCHES "FAIL  exports: [^\n]*sample_plugin${SUFFIX}: "
   OR NOT output MATCHES "FAIL  version: [^\n]*sample_plugin${SUFFIX}: "
   OR NOT output MATCHES "(^|\n)0% tests passed")
    message(FATAL_ERROR "the checks of a missing module did not fail as they should:\n${output}")
endif()

set(outcomes "${WORK}/outcomes")
function(configure_outcomes)
    set(configure ${CMAKE_COMMAND} -S "${OUTCOMES}" -B "${outcomes}" -G "${GENERATOR}"
        "-DCMAKE_PREFIX_PATH=${prefix}" "-DMODULE=${SLOW_MODULE}" ${ARGN})
    if(TOOLCHAIN)
        list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
    endif()
    run("configuring the outcomes project" ${configure})
endfunction()
configure_outcomes(-DALLOW_INCOMPLETE=OFF)
# 2 ms a frame: over a millisecond, within the simulator's frame.
run("testing a slow module" ${CMAKE_COMMAND} -E env BROKEN_MILLISECONDS=2
    ${CMAKE_CTEST_COMMAND} --test-dir "${outcomes}" -V -R "^module[.]check[.]frame-time$")
if(NOT output MATCHES "module[.]check[.]frame-time [.]*   Passed"
   OR NOT output MATCHES "WARN  frame-time: more than 1 ms a frame")
    message(FATAL_ERROR "a WARN does not pass:\n${output}")
endif()
# 50 ms a frame: too slow for soak to do its work.
run("may fail" ${CMAKE_CTEST_COMMAND} --test-dir "${outcomes}" -V -R "^module[.]check[.]soak$")
if(status EQUAL 0 OR NOT output MATCHES "SKIP  soak: not carried out: the module is too slow"
   OR NOT output MATCHES "module[.]check[.]soak [.]*[*]*Failed")
    message(FATAL_ERROR "a check not carried out does not fail:\n${output}")
endif()
configure_outcomes(-DALLOW_INCOMPLETE=ON)
run("testing a slow module, allowed" ${CMAKE_CTEST_COMMAND} --test-dir "${outcomes}" -V
    -R "^module[.]check[.]soak$")
if(NOT output MATCHES "module[.]check[.]soak [.]*[*]*Skipped"
   OR NOT output MATCHES "SKIP  soak: not carried out")
    message(FATAL_ERROR "a check not carried out, allowed, is not skipped:\n${output}")
endif()
