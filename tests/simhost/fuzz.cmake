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
