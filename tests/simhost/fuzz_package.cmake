# Installs simhost from this build tree, builds the magic-value module's libFuzzer target against
# it with clang as a plug-in project would, and fuzzes it until it crashes; then simhost turns the
# crash into a scenario that drive replays, shrink shrinks and the target itself reads back. Last,
# the same project configured with a compiler that is not clang: the helper says so and builds no
# fuzzer.
#   cmake -DBUILD_TREE=dir -DSOURCE=dir -DWORK=dir -DGENERATOR=name -DCLANG=path -DCLANGXX=path
#         -DGCC=path -DGXX=path -P fuzz_package.cmake
function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out
        WORKING_DIRECTORY "${WORK}")
    set(output "${out}" PARENT_SCOPE)
    set(status "${status}" PARENT_SCOPE)
    if(NOT what STREQUAL "may fail" AND NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed (${status}):\n${out}")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(prefix "${WORK}/prefix")
set(build "${WORK}/build")
set(simhost "${prefix}/bin/simhost")
run("installing" ${CMAKE_COMMAND} --install "${BUILD_TREE}" --prefix "${prefix}")
run("configuring the fuzz project" ${CMAKE_COMMAND} -S "${SOURCE}" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${CLANG}" "-DCMAKE_CXX_COMPILER=${CLANGXX}" "-DCMAKE_PREFIX_PATH=${prefix}")
run("building the fuzz project" ${CMAKE_COMMAND} --build "${build}")

# A fixed seed: the same inputs, the same crash; the runs and the time only bound it. No flag
# that tunes the search: the target's defaults (value profile, the module's constants as a
# dictionary, a short -max_len) are what finds the magic values.
run("may fail" "${build}/magic_fuzzer" -seed=1 -runs=5000000 -max_total_time=240
    "-artifact_prefix=${WORK}/")
file(GLOB crashes "${WORK}/crash-*")
if(status EQUAL 0 OR NOT crashes)
    message(FATAL_ERROR "the fuzzer found nothing (${status}):\n${output}")
endif()
list(FILTER crashes EXCLUDE REGEX "[.]scn$")
list(GET crashes 0 crash)

# Beside the crash file, the scenario of its calls, which drive replays to the same fault.
set(module "${build}/magic.so")
if(NOT EXISTS "${crash}.scn")
    message(FATAL_ERROR "no scenario was written beside ${crash}")
endif()
run("may fail" "${simhost}" drive "${crash}.scn" --plugin "${module}")
if(NOT status EQUAL 4 OR NOT output MATCHES "the module faulted: crashed \\([^)]+\\) in KeyDown")
    message(FATAL_ERROR "drive did not replay the scenario beside the crash (${status}):\n${output}")
endif()

run("converting the crash" "${simhost}" scenario-from-fuzz "${crash}")
file(WRITE "${WORK}/found.scn" "${output}")
message("${output}")
run("may fail" "${simhost}" drive "${WORK}/found.scn" --plugin "${module}")
if(NOT status EQUAL 4 OR NOT output MATCHES "the module faulted: crashed \\([^)]+\\) in KeyDown")
    message(FATAL_ERROR "drive did not replay the crash (${status}):\n${output}")
endif()
run("may fail" "${simhost}" shrink "${WORK}/found.scn" --plugin "${module}"
    --trace-dir "${WORK}/shrunk")
if(NOT status EQUAL 4 OR NOT output MATCHES "the failing calls: 2 of [0-9,]+ calls, shrunk")
    message(FATAL_ERROR "shrink did not shrink the crash to the beacon and the key (${status}):\n"
                        "${output}")
endif()
message("${output}")
# The scenario, as fuzz writes them, is an input the target reads.
run("may fail" "${build}/magic_fuzzer" "${WORK}/found.scn")
if(status EQUAL 0 OR NOT output MATCHES "magic[.]c:[0-9]+:[0-9]+: runtime error: store to null")
    message(FATAL_ERROR "the fuzzer did not crash on the scenario (${status}):\n${output}")
endif()

# The fuzzer's inputs are a corpus simhost fuzz starts from: the crash, played first, is found.
file(MAKE_DIRECTORY "${WORK}/corpus")
file(COPY "${crash}" DESTINATION "${WORK}/corpus")
run("may fail" "${simhost}" fuzz --plugin "${module}" --corpus "${WORK}/corpus" --runs 1
    --calls 1 --out "${WORK}/fuzz-out")
if(NOT status EQUAL 1 OR NOT output MATCHES "corpus [^\n]*: 1 scenario read"
   OR NOT output MATCHES "FAULT  crashed \\([^)]+\\) in KeyDown")
    message(FATAL_ERROR "simhost fuzz did not start from the fuzzer's input (${status}):\n${output}")
endif()

# Each input starts from the module as loaded: the beacon of one input does not arm the key of
# the next, though the module keeps it past the Dispose that ends the first.
file(WRITE "${WORK}/arms.scn" "beacon 44 0 0 73\n")
file(WRITE "${WORK}/key.scn" "key_down 29\n")
run("playing two inputs one after the other" "${build}/magic_fuzzer" "${WORK}/arms.scn"
    "${WORK}/key.scn")

# Built as a continuous-fuzzing service builds it, by the manual's script with the variables the
# service sets: its sanitizer (here AddressSanitizer alone) and its engine, not the helper's; the
# target, copied out with its module, crashes on the scenario.
set(flags "-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address -fsanitize=fuzzer-no-link")
file(MAKE_DIRECTORY "${WORK}/service" "${WORK}/service-out")
run("building as a fuzzing service does" ${CMAKE_COMMAND} -E env "CC=${CLANG}" "CXX=${CLANGXX}"
    "CFLAGS=${flags}" "CXXFLAGS=${flags}" "LIB_FUZZING_ENGINE=-fsanitize=fuzzer" "SRC=${SOURCE}"
    "WORK=${WORK}/service" "OUT=${WORK}/service-out" "SIMHOST=${prefix}"
    bash "${SOURCE}/build-for-service.sh")
run("may fail" "${WORK}/service-out/magic_fuzzer" "${WORK}/found.scn")
if(status EQUAL 0 OR NOT output MATCHES "ERROR: AddressSanitizer: SEGV"
   OR output MATCHES "runtime error")
    message(FATAL_ERROR "the service's build did not crash on the scenario with its own sanitizer "
                        "(${status}):\n${output}")
endif()
# Given a file to run, the fuzzer writes no crash file, and the harness no scenario; fuzzing from
# a folder that holds it, the crash file and its scenario, made by way of the signal, not the
# summary of an undefined behaviour.
file(GLOB stray "${WORK}/crash-*.scn")
list(REMOVE_ITEM stray "${crash}.scn")
if(stray)
    message(FATAL_ERROR "a scenario was written for an input given as a file: ${stray}")
endif()
file(MAKE_DIRECTORY "${WORK}/service-corpus" "${WORK}/service-crash")
file(COPY "${WORK}/found.scn" DESTINATION "${WORK}/service-corpus")
run("may fail" "${WORK}/service-out/magic_fuzzer" -runs=100 "-artifact_prefix=${WORK}/service-crash/"
    "${WORK}/service-corpus")
file(GLOB service_scenarios "${WORK}/service-crash/crash-*.scn")
string(REGEX REPLACE "[.]scn$" "" service_crash "${service_scenarios}")
if(NOT service_scenarios OR NOT EXISTS "${service_crash}")
    message(FATAL_ERROR "the service's build left no scenario beside its crash file:\n${output}")
endif()
run("may fail" "${simhost}" drive "${service_scenarios}" --plugin "${module}")
if(NOT status EQUAL 4 OR NOT output MATCHES "the module faulted: crashed \\([^)]+\\) in KeyDown")
    message(FATAL_ERROR "drive did not replay the service build's scenario (${status}):\n${output}")
endif()
run("may fail" "${simhost}" drive ${service_scenarios} --plugin "${module}")
if(NOT status EQUAL 4 OR NOT output MATCHES "the module faulted: crashed \\([^)]+\\) in KeyDown")
    message(FATAL_ERROR "drive did not replay the service build's scenario (${status}):\n${output}")
endif()

# The watched cells below the arrays: a write next to the panel is found after the frame that
# made it, one 300 cells below it after the input's last call, each naming the element.
file(MAKE_DIRECTORY "${WORK}/stray")
file(WRITE "${WORK}/stray/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(stray LANGUAGES C CXX)
find_package(simhost 1.0 REQUIRED)
simhost_add_fuzzer(TARGET stray_fuzzer SOURCES stray.c)
")
file(WRITE "${WORK}/stray/stray.c" "#include <simhost/host_records.hpp>
static int32_t below;
ATS_EXPORT void ATS_CALL Load(void) { below = 0; }
ATS_EXPORT void ATS_CALL Dispose(void) {}
ATS_EXPORT int32_t ATS_CALL GetPluginVersion(void) { return ATS_INTERFACE_VERSION; }
ATS_EXPORT void ATS_CALL SetVehicleSpec(VehicleSpec spec) { (void)spec; }
ATS_EXPORT void ATS_CALL Initialize(int32_t mode) { (void)mode; }
ATS_EXPORT Handles ATS_CALL Elapse(VehicleState state, int32_t* panel, int32_t* sound) {
    Handles h = {0, 0, 0, 0};
    (void)state, (void)sound;
    if (below > 0 && panel) panel[-below] = 1;
    below = 0;
    return h;
}
ATS_EXPORT void ATS_CALL SetPower(int32_t n) { (void)n; }
ATS_EXPORT void ATS_CALL SetBrake(int32_t n) { (void)n; }
ATS_EXPORT void ATS_CALL SetReverser(int32_t n) { (void)n; }
ATS_EXPORT void ATS_CALL KeyDown(int32_t key) { below = key; }
ATS_EXPORT void ATS_CALL KeyUp(int32_t key) { (void)key; }
ATS_EXPORT void ATS_CALL HornBlow(int32_t horn) { (void)horn; }
ATS_EXPORT void ATS_CALL DoorOpen(void) {}
ATS_EXPORT void ATS_CALL DoorClose(void) {}
ATS_EXPORT void ATS_CALL SetSignal(int32_t aspect) { (void)aspect; }
ATS_EXPORT void ATS_CALL SetBeaconData(BeaconData beacon) { (void)beacon; }
")
run("building a module that writes below its panel" ${CMAKE_COMMAND} -S "${WORK}/stray"
    -B "${WORK}/stray/build" -G "${GENERATOR}" "-DCMAKE_C_COMPILER=${CLANG}"
    "-DCMAKE_CXX_COMPILER=${CLANGXX}" "-DCMAKE_PREFIX_PATH=${prefix}")
run("building a module that writes below its panel" ${CMAKE_COMMAND} --build "${WORK}/stray/build")
foreach(case "3|wrote panel\\[-3\\], outside the array it was given \\(Elapse, call 2\\)"
             "300|wrote panel\\[-300\\], outside the array it was given \\(Dispose, call 4, or a call before it\\)")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 cells)
    list(GET case 1 expected)
    file(WRITE "${WORK}/stray/below-${cells}.scn" "key_down ${cells}\nframe\nframe\n")
    run("may fail" "${WORK}/stray/build/stray_fuzzer" "${WORK}/stray/below-${cells}.scn")
    if(status EQUAL 0 OR NOT output MATCHES "simhost harness: ${expected}")
        message(FATAL_ERROR "the harness did not find the write ${cells} cells below the panel "
                            "(${status}):\n${output}")
    endif()
endforeach()

# Without clang the helper says why, and there is no fuzzer to build.
run("configuring with another compiler" ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/other"
    -G "${GENERATOR}" "-DCMAKE_C_COMPILER=${GCC}" "-DCMAKE_CXX_COMPILER=${GXX}"
    "-DCMAKE_PREFIX_PATH=${prefix}")
# The warning as CMake wraps it, in one line again.
string(REGEX REPLACE "[ \n]+" " " output "${output}")
if(NOT output MATCHES "simhost_add_fuzzer: magic_fuzzer is not built: libFuzzer needs C[+][+] compiled by clang")
    message(FATAL_ERROR "the helper did not say it needs clang:\n${output}")
endif()
run("may fail" ${CMAKE_COMMAND} --build "${WORK}/other" --target magic_fuzzer)
if(status EQUAL 0)
    message(FATAL_ERROR "a fuzzer was built without clang")
endif()
