# simhost fuzz and the coverage-guided engine of the package: a module with a fault behind magic
# values, found by both; the constants a module's file yields; a corpus kept by one run and read
# by the next.

# The magic-value module, as a plug-in project builds it, and a module of known constants.
foreach(fixture magic constants)
    if(fixture STREQUAL "magic")
        set(source fuzz_project/magic.c)
    else()
        set(source constants_module.c)
    endif()
    add_library(fuzz_${fixture} MODULE ${source})
    target_link_libraries(fuzz_${fixture} PRIVATE simhost::plugin_interface)
    target_compile_options(fuzz_${fixture} PRIVATE -Wall -Wextra -Werror)
    set_target_properties(fuzz_${fixture} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden)
endforeach()
target_compile_definitions(simhost_unit_tests PRIVATE
    "SIMHOST_MAGIC_MODULE=\"$<TARGET_FILE:fuzz_magic>\""
    "SIMHOST_CONSTANTS_MODULE=\"$<TARGET_FILE:fuzz_constants>\"")
add_dependencies(simhost_unit_tests fuzz_magic fuzz_constants)

if(NOT WIN32)
    # Found within a bounded number of calls from a fixed seed, the failing calls shrunk to the
    # beacon and the key, and replayed.
    add_test(NAME fuzz-magic-value COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz.sh
        $<TARGET_FILE:simhost> $<TARGET_FILE:fuzz_magic> KeyDown
        -j 2 --runs 60 --calls 200000 --seed 3)
    set_tests_properties(fuzz-magic-value PROPERTIES
        ENVIRONMENT "EXPECT=the failing calls: 2 of [0-9,]+ calls, shrunk")
    # Asked to stop while it runs, with a status line on a pipe: the summary and the fault.
    add_test(NAME fuzz-stop COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_stop.sh
        $<TARGET_FILE:simhost> $<TARGET_FILE:fuzz_magic> $<TARGET_FILE:broken_hang>)
    # A new fault after the calls a run records, which the run played again does not meet.
    add_test(NAME fuzz-fault-not-met-again COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_unmet.sh
        $<TARGET_FILE:simhost> $<TARGET_FILE:broken_crash_once>)
    # A corpus kept by one run, and read and played again by the next.
    add_test(NAME fuzz-corpus COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus.sh
        $<TARGET_FILE:simhost> $<TARGET_FILE:sample_plugin>)
endif()

# What the fuzzer knows: the module's constants and the user's values, each with its source.
ats_expect_simhost(fuzz-list-values EXIT 0
    MATCH "\ncompared +29 " "\ncompared +44 " "\ncompared +73 " "fuzz_values.txt:2  limit=120\n"
          "fuzz_values.txt:4  -1\n" "fuzz_values.txt:5  ratio=0[.]25\n"
    ARGS fuzz --plugin $<TARGET_FILE:fuzz_magic> --list-values
         --values ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_values.txt)
ats_expect_simhost(fuzz-values-malformed EXIT 2
    MATCH "fuzz_bad_values.txt:2:7: expected an integer \\(up to 32 bits\\) or a real, found \"12x\""
    ARGS fuzz --plugin $<TARGET_FILE:fuzz_magic> --runs 1
         --values ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bad_values.txt)

# The coverage-guided engine of the installed package: natively, where clang is, with simhost
# built without the sanitizers.
if(NOT WIN32 AND NOT ATS_SANITIZE)
    find_program(SIMHOST_TEST_CLANG clang)
    find_program(SIMHOST_TEST_CLANGXX clang++)
    find_program(SIMHOST_TEST_GCC gcc)
    find_program(SIMHOST_TEST_GXX g++)
    if(SIMHOST_TEST_CLANG AND SIMHOST_TEST_CLANGXX AND SIMHOST_TEST_GCC AND SIMHOST_TEST_GXX)
        add_test(NAME fuzz-package-libfuzzer COMMAND ${CMAKE_COMMAND}
            -DBUILD_TREE=${PROJECT_BINARY_DIR} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/fuzz_project
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzz-package "-DGENERATOR=${CMAKE_GENERATOR}"
            -DCLANG=${SIMHOST_TEST_CLANG} -DCLANGXX=${SIMHOST_TEST_CLANGXX}
            -DGCC=${SIMHOST_TEST_GCC} -DGXX=${SIMHOST_TEST_GXX}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_package.cmake)
    else()
        add_test(NAME fuzz-package-libfuzzer COMMAND ${CMAKE_COMMAND} -E echo
            "skipped: clang and gcc are both needed (scripts/install-prerequisites all)")
        set_tests_properties(fuzz-package-libfuzzer PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
    endif()
endif()

# In the fuzzing build, the engine in this tree on this project's own module: its scenarios are
# inputs the target reads, and a short run from them finds nothing. What the engine adds goes to
# the first folder it is given: one in the build tree, never the sources.
if(ATS_FUZZ)
    include(${PROJECT_SOURCE_DIR}/tools/simhost/cmake/simhostFuzz.cmake)
    simhost_add_fuzzer(TARGET regen_cutout_fuzzer SOURCES ${ATS_PLUGIN_SOURCES})
    target_include_directories(regen_cutout_fuzzer_module PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(regen_cutout_fuzzer_module PRIVATE ats_options ${CMAKE_DL_LIBS})
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/own-module-corpus)
    add_test(NAME fuzz-package-own-module COMMAND regen_cutout_fuzzer -seed=1 -runs=5000
        -max_len=256 ${CMAKE_CURRENT_BINARY_DIR}/own-module-corpus
        ${PROJECT_SOURCE_DIR}/tests/scenarios)
endif()

# What fuzz counts as a module's behaviour: each value (by its bucket) of each handle, as well as
# each of each element. A module that shows only its power notch, 0 to 9, is known by 13.
broken_module(cycling_power cycling_power.c)
ats_expect_simhost(fuzz-handle-behaviour EXIT 0 MATCH " 13 behaviours, 0 faults found"
    ARGS fuzz --plugin $<TARGET_FILE:broken_cycling_power> --runs 2 --calls 3000 --seed 1 -j 1)

# fuzz looks at the cells far below the arrays every 32 frames: a write there is found, said to
# be found late, and the shrunk calls, played with a look after every frame, end at its frame.
ats_expect_simhost(fuzz-far-stray-write EXIT 1
    MATCH "FAULT  wrote panel\\[-300\\], outside the array it was given \\(Elapse, frame [0-9,]+, or in one of the 31 frames before it\\)"
          "the failing calls: [0-9]+ of [0-9,]+ calls, shrunk"
    ENV BROKEN_ARRAY=panel BROKEN_INDEX=-300
    ARGS fuzz --plugin $<TARGET_FILE:broken_stray_write> --runs 1 --calls 1000 --seed 1 -j 1
         --panel-size 23 --shrink-time 5)

# fuzz gives frames without a panel, without a sound array, or without both, now and then: a
# module that writes either without looking is found in a short run, and its shrunk calls end at
# such a frame.
broken_module(unchecked_arrays unchecked_arrays.c)
foreach(array panel sound)
    ats_expect_simhost(fuzz-null-${array} EXIT 1
        MATCH "FAULT  crashed [^\n]* in Elapse, frame [0-9,]+"
              "the failing calls: 1 of [0-9,]+ calls, shrunk"
        ENV BROKEN_ARRAY=${array}
        ARGS fuzz --plugin $<TARGET_FILE:broken_unchecked_arrays> --runs 1 --calls 2000 --seed 1
             -j 1 --shrink-time 5)
endforeach()

# A read of a std::vector's freed elements through a pointer kept from before it moved: found by
# a short fuzz, whose heap gives a run's first blocks, and one in 256 after them, pages that trap
# once freed; and by fuzz given the
# scenario that shows it (a corpus entry has every block so), with no fresh run to find it.
broken_module(stale_vector stale_vector.cpp)
set(stale_read "FAULT  crashed [^\n]* in Elapse, frame [0-9,]+: read byte 0 of a 8-byte heap block after it was freed \\(freed during KeyDown \\(call [0-9,]+\\), allocated during Load \\(call [0-9,]+\\)\\)")
ats_expect_simhost(fuzz-freed-read EXIT 1 MATCH "${stale_read}"
    ARGS fuzz --plugin $<TARGET_FILE:broken_stale_vector> --runs 4 --calls 20000 --seed 1 -j 1
         --shrink-time 5)
set(stale_corpus ${CMAKE_CURRENT_BINARY_DIR}/stale-vector-corpus)
file(MAKE_DIRECTORY ${stale_corpus})
configure_file(stale_vector.scn ${stale_corpus}/stale_vector.scn COPYONLY)
ats_expect_simhost(fuzz-corpus-freed-read EXIT 1 MATCH "${stale_read}"
    ARGS fuzz --plugin $<TARGET_FILE:broken_stale_vector> --corpus ${stale_corpus} --runs 1
         --calls 1 -j 1 --shrink-time 5)
