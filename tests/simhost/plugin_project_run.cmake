# A plug-in project written apart from ours, against simhost installed from this build tree: its
# two modules pass their checks and golden drives, the package's examples build; the module whose
# indicator moved fails its golden drive naming the elements; a program that is not simhost
# fails every test it runs; and a package for another system is refused at configure time.
#   cmake -DBUILD_TREE=dir -DSOURCE=dir -DOUTCOMES=dir -DWORK=dir -DGENERATOR=name
#         -DSYSTEM=Linux|Windows [-DTOOLCHAIN=file] [-DEMULATOR=wine] -P plugin_project_run.cmake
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
foreach(file lib/cmake/simhost/simhostRun.cmake lib/cmake/simhost/mingw-x86_64.cmake
        lib/cmake/simhost/mingw-i686.cmake share/simhost/host_exports.def
        share/doc/simhost/examples/example_module.c share/doc/simhost/examples/example_module.cpp)
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "the prefix lacks ${file}")
    endif()
endforeach()

set(configure ${CMAKE_COMMAND} -S "${SOURCE}" -B "${build}" -G "${GENERATOR}"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${prefix}")
# A cross build takes the package's own toolchain file of the same name, as the manual says.
if(TOOLCHAIN)
    get_filename_component(toolchain_name "${TOOLCHAIN}" NAME)
    list(APPEND configure "-DCMAKE_TOOLCHAIN_FILE=${prefix}/lib/cmake/simhost/${toolchain_name}")
endif()
run("configuring the plug-in project" ${configure})
run("building the plug-in project" ${CMAKE_COMMAND} --build "${build}")

# Two modules in one folder: the target's name in every test's, and NAME_PREFIX's where given.
run("listing the tests" ${CMAKE_CTEST_COMMAND} --test-dir "${build}" -N)
foreach(name guard_c.check.exports guard_cpp.check.exports guard_c.drive.overspeed
        guard_c.drive.cruise guard_cpp.drive.overspeed moved.drive.overspeed)
    string(REPLACE "." "[.]" pattern "${name}")
    if(NOT output MATCHES "Test +#[0-9]+: ${pattern}\n")
        message(FATAL_ERROR "no test ${name}:\n${output}")
    endif()
endforeach()

run("testing the plug-in project" ${CMAKE_CTEST_COMMAND} --test-dir "${build}" -j 4
    --output-on-failure -E "^moved[.]")
message("${output}")

# A test's whole output is simhost's: the package's scripts print no warning of CMake's.
run("testing one check verbosely" ${CMAKE_CTEST_COMMAND} --test-dir "${build}" -V
    -R "^guard_c[.]check[.]exports$")
if(output MATCHES "CMake (Deprecation |Dev )?Warning|CMP[0-9]+")
    message(FATAL_ERROR "a test printed a warning of CMake's:\n${output}")
endif()

# The indicator moved from panel element 30 to 33: the golden drive names both.
run("may fail" ${CMAKE_CTEST_COMMAND} --test-dir "${build}" --output-on-failure
    -R "^moved[.]drive[.]overspeed$")
if(status EQUAL 0 OR NOT output MATCHES
   "overspeed.csv:1: the columns differ: panel\\[30\\] in the golden file only; panel\\[33\\] in the drive only")
    message(FATAL_ERROR "the golden drive of the moved indicator did not fail naming it:\n${output}")
endif()

# A program that is not simhost (here one that prints nothing and exits 0) passes nothing.
if(SYSTEM STREQUAL "Windows")
    set(impostor /bin/false) # through Wine, which ends with 0 for a program it cannot run
else()
    set(impostor /bin/true)
endif()
run("reconfiguring with an impostor" ${configure} "-DSIMHOST_EXECUTABLE=${impostor}")
run("may fail" ${CMAKE_CTEST_COMMAND} --test-dir "${build}"
    -R "^guard_c[.](check[.]exports|drive[.]cruise)$")
if(NOT output MATCHES "(^|\n)0% tests passed, 2 tests failed")
    message(FATAL_ERROR "a program that is not simhost passed tests:\n${output}")
endif()

# A package for another system than the one the project builds for is refused, saying what to do.
if(SYSTEM STREQUAL "Windows")
    set(other Linux)
    set(advice "runs Windows modules, and this project builds for Linux: for Linux modules")
else()
    set(other Windows)
    set(advice "runs Linux modules, and this project builds for Windows: for Windows DLLs install the win64 package")
endif()
run("may fail" ${CMAKE_COMMAND} -S "${OUTCOMES}" -B "${WORK}/wrong" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_SYSTEM_NAME=${other} -DMODULE=module.dll)
string(REGEX REPLACE "[ \n]+" " " said "${output}")
if(status EQUAL 0 OR NOT said MATCHES "${advice}.*or set SIMHOST_EXECUTABLE")
    message(FATAL_ERROR "a package for another system was not refused at configure time:\n${output}")
endif()
