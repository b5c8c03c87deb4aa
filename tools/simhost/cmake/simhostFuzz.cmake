# simhost_add_fuzzer(TARGET name SOURCES file...)
#
# Builds a libFuzzer target `name` (clang, -fsanitize=fuzzer,address,undefined) that links the
# module's sources with simhost's harness: each input stands for calls of the sixteen entry points
# (a scenario as `simhost fuzz` writes them, or bytes the harness decodes), made as a host makes
# them, with the host's arrays guarded as simhost guards them, and every input starts from the
# module as loaded. The module's sources are built into a shared library of their own,
# lib<name>_module.so, beside the target. Run the target as any libFuzzer target, with no flags
# needed: it turns on value profiling, the module's constants as a dictionary and, where inputs
# fit, a short -max_len, unless the command line says otherwise. A crash file
# becomes a scenario with `simhost scenario-from-fuzz crash-... > found.scn`, which `simhost
# drive` replays and `simhost shrink` shrinks, and `simhost fuzz --corpus` reads the fuzzer's
# corpus as it is (and the fuzzer reads the scenarios fuzz keeps there).
#
# It needs clang for C++ (and for C, for C sources) on Linux; with another compiler it says so
# and builds nothing.
function(simhost_add_fuzzer)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET" "SOURCES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "simhost_add_fuzzer: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_TARGET OR NOT arg_SOURCES)
        message(FATAL_ERROR "simhost_add_fuzzer: give TARGET and the module's SOURCES")
    endif()
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    set(missing)
    if(NOT "CXX" IN_LIST languages OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        list(APPEND missing "C++ compiled by clang (project(NAME C CXX), CMAKE_CXX_COMPILER=clang++)")
    endif()
    foreach(source IN LISTS arg_SOURCES)
        if(source MATCHES "[.]c$" AND NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
            list(APPEND missing "C compiled by clang (CMAKE_C_COMPILER=clang) for ${source}")
            break()
        endif()
    endforeach()
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        list(APPEND missing "Linux")
    endif()
    if(missing)
        list(JOIN missing ", and " needs)
        message(WARNING "simhost_add_fuzzer: ${arg_TARGET} is not built: libFuzzer needs ${needs}; "
                        "found ${CMAKE_CXX_COMPILER_ID} for ${CMAKE_SYSTEM_NAME}")
        return()
    endif()

    # Optimised a little when the build type says nothing, as a fuzzer needs to be. A
    # continuous-fuzzing service's build sets LIB_FUZZING_ENGINE (the engine to link) and its own
    # sanitizer and coverage flags in CFLAGS and CXXFLAGS, which CMake gives every compile: the
    # helper then adds none of its own, so that the service's choice (another sanitizer, another
    # engine) is the one built.
    set(engine "$ENV{LIB_FUZZING_ENGINE}")
    if(engine)
        set(sanitizers -g)
        set(coverage)
        separate_arguments(engine UNIX_COMMAND "${engine}")
    else()
        set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all
            -fno-omit-frame-pointer -g $<$<CONFIG:>:-O1>)
        set(coverage -fsanitize=fuzzer-no-link)
        set(engine -fsanitize=fuzzer)
    endif()
    set(module ${arg_TARGET}_module)
    add_library(${module} SHARED ${arg_SOURCES})
    target_link_libraries(${module} PRIVATE simhost::plugin_interface)
    target_compile_options(${module} PRIVATE ${coverage} ${sanitizers})
    target_link_options(${module} PRIVATE ${sanitizers})

    # The harness and the parts of simhost it decodes inputs with, as the package carries them.
    get_target_property(root simhost::simhost SIMHOST_FUZZ_SOURCE_DIR)
    add_executable(${arg_TARGET}
        ${root}/tools/simhost/cmake/fuzz_harness.cpp
        ${root}/tools/simhost/module/call.cpp
        ${root}/tools/simhost/module/constants.cpp
        ${root}/tools/simhost/module/records.cpp
        ${root}/tools/simhost/os/linux/call_watch.cpp
        ${root}/tools/simhost/os/linux/files.cpp
        ${root}/tools/simhost/scenario/fuzz_input.cpp
        ${root}/tools/simhost/scenario/keywords.cpp
        ${root}/tools/simhost/scenario/parser.cpp
        ${root}/tools/simhost/scenario/plan.cpp
        ${root}/tools/simhost/scenario/vehicle_clock.cpp
        ${root}/tools/simhost/scenario/writer.cpp)
    target_include_directories(${arg_TARGET} PRIVATE ${root})
    target_compile_features(${arg_TARGET} PRIVATE cxx_std_20)
    target_compile_definitions(${arg_TARGET} PRIVATE
        "SIMHOST_FUZZ_MODULE=\"$<TARGET_FILE_NAME:${module}>\"")
    # Coverage is the module's alone: the harness and the decoder are not instrumented for it,
    # so that the fuzzer explores the module and not the reading of its inputs. The harness calls
    # the module through its table of entry points, whose slots leave out noexcept on purpose.
    target_compile_options(${arg_TARGET} PRIVATE ${sanitizers} -fno-sanitize=function)
    target_link_options(${arg_TARGET} PRIVATE ${engine} ${sanitizers})
    target_link_libraries(${arg_TARGET} PRIVATE ${module})
    # The module is found beside the target wherever the two are copied, as a service copies
    # what it runs into a folder of its own.
    set_target_properties(${arg_TARGET} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
endfunction()
