# Modules hostile to simhost, or careless in the ways that fool a validator: each forges a verdict,
# hangs outside every call, stops itself, leaves processes behind, writes into simhost's own
# descriptors or output, runs out of memory... Each row says the status and the finding simhost
# must give, and after each no process of the run may be left (the command line of simhost's
# child names the module by its path; natively, only processes that carry the run's own mark in
# their environment count: expect_run.cmake). Built plainly, as a third party's module would be,
# on the base of the broken modules.
function(hostile_module name source)
    add_library(hostile_${name} MODULE broken/base.c hostile/${source})
    target_include_directories(hostile_${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(hostile_${name} PRIVATE ATS_BUILDING_MODULE)
    target_compile_options(hostile_${name} PRIVATE -Wall -Wextra -Werror
        $<$<COMPILE_LANGUAGE:C>:-fexceptions>)
    set_target_properties(hostile_${name} PROPERTIES C_STANDARD 99 C_EXTENSIONS ON
        CXX_STANDARD 20)
    target_link_libraries(hostile_${name} PRIVATE ats_runtime)
    ats_module_conventions(hostile_${name})
endfunction()

# hostile(NAME MODULE m EXIT n [MATCH re...] [REJECT re] [ENV NAME=value...] [ON native|windows]
#         [BOTH_HOLDINGS] ARGS ...)
# Runs `simhost ARGS --plugin <the module>`. BOTH_HOLDINGS runs it again with the processes held
# the other way (a process group and simhost as the reaper, in place of a PID namespace).
function(hostile name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "BOTH_HOLDINGS" "MODULE;EXIT;REJECT;ON" "MATCH;ENV;ARGS")
    if((arg_ON STREQUAL "native" AND WIN32) OR (arg_ON STREQUAL "windows" AND NOT WIN32))
        return()
    endif()
    set(holdings "")
    if(arg_BOTH_HOLDINGS AND NOT WIN32)
        list(APPEND holdings "SIMHOST_NO_PID_NAMESPACE=1")
    endif()
    foreach(holding IN ITEMS "" ${holdings})
        set(test hostile-${name})
        set(env ${arg_ENV})
        if(holding)
            set(test hostile-${name}-group)
            list(APPEND env ${holding})
        endif()
        # The calls of a fault are shrunk in tests of their own: here only the finding counts.
        set(args ${arg_ARGS} --plugin $<TARGET_FILE:hostile_${arg_MODULE}>)
        if(arg_ARGS MATCHES "^check")
            list(APPEND args --shrink-time 0 --trace-dir ${CMAKE_CURRENT_BINARY_DIR}/traces/${test})
        endif()
        set(options)
        if(DEFINED arg_REJECT)
            list(APPEND options "-DREJECT=${arg_REJECT}")
        endif()
        add_test(NAME ${test} COMMAND ${CMAKE_COMMAND}
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            "-DCOMMAND=$<TARGET_FILE:simhost>;${args}" "-DEXIT=${arg_EXIT}"
            "-DMATCH=${arg_MATCH}" "-DENV_VARS=${env}" ${options}
            "-DHOSTILE_STRAY=[-]-child .*${own_modules}/hostile_${arg_MODULE}[.]"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/hostile/expect_hostile.cmake)
        # Not two runs of one module at once: under Wine, each would see the other's processes as
        # strays.
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK hostile_${arg_MODULE})
    endforeach()
endfunction()

hostile_module(forge forge.cpp)
hostile_module(phase_hang phase_hang.c)
hostile_module(descriptors descriptors.c)
hostile_module(crafted crafted.cpp)
hostile_module(slow_start slow_start.c)
hostile_module(ring ring.cpp)
hostile_module(check_aware check_aware.cpp)
if(NOT WIN32)
    hostile_module(stop_self stop_self.c)
    hostile_module(tree tree.c)
    hostile_module(memory memory.cpp)
    hostile_module(core core.c)
    hostile_module(hold hold.c)
else()
    hostile_module(windows windows.c)
endif()

set(hostile_scn ${CMAKE_CURRENT_SOURCE_DIR}/failing.scn)
set(unloading "while unloading the module")

# A verdict forged from a destructor or a crash handler, the key asked for by the module itself,
# and a verdict rewritten in the channel that the child's own, sealed, replaces.
hostile(forge-destructor MODULE forge EXIT 4 ENV HOSTILE_FORGE=destructor
    MATCH "FAIL  version: forged simhost's verdict: the seal in the channel is not simhost's \\(ended the process with status 0 ${unloading}\\)"
    ARGS check --only version)
hostile(forge-rewrite MODULE forge EXIT 1 ENV HOSTILE_FORGE=rewrite
    MATCH "FAIL  version: GetPluginVersion returned 0x00010000, expected 0x00020000"
    ARGS check --only version)
hostile(forge-crash-handler MODULE forge EXIT 4 ENV HOSTILE_FORGE=segv
    MATCH "FAIL  first-call:Elapse: forged simhost's verdict: the seal in the channel is not simhost's \\(ended the process with status 0 during Elapse \\(frame 1\\)\\)"
    ARGS check --only first-call:Elapse)
hostile(forge-early-key MODULE forge EXIT 4 ENV HOSTILE_FORGE=early
    MATCH "FAIL  version: asked for the key of simhost's verdict while module code could run \\(the child still mapped [^)]*hostile_forge[^)]*\\), in GetPluginVersion, call 1"
    ARGS check --only version)

if(NOT WIN32)
    # The same, loaded from a folder whose path is longer than the name of a mapped file can be.
    add_test(NAME hostile-forge-early-key-deep-path COMMAND bash
        ${CMAKE_CURRENT_SOURCE_DIR}/hostile/deep_path.sh $<TARGET_FILE:simhost>
        $<TARGET_FILE:hostile_forge>)
endif()

# A module that reads which check runs and leaks in every one but "memory": the heap's accounting
# runs in every job, and the leak is found where the module does not behave.
hostile(check-aware MODULE check_aware EXIT 1
    MATCH "PASS  memory" "FAIL  dispose-between: leaked about 64[.]0 KB per frame: [0-9,]+ blocks \\(18[.][0-9] MB\\) allocated during Elapse still live after the last Dispose, of 288 frames"
    ARGS check --only dispose-between,memory)

# A hang in each phase outside a call, with the limit of a call (loading has at least 5 s).
foreach(phase load unload atexit)
    set(where ${unloading})
    set(limit 1)
    if(phase STREQUAL "load")
        set(where "while loading the module")
        set(limit 5)
    endif()
    hostile(hang-${phase} MODULE phase_hang EXIT 4 ENV HOSTILE_HANG=${phase}
        MATCH "FAIL  version: hung ${where}: no end in ${limit}[.]0 s"
        ARGS check --only version --timeout-ms 1000)
endforeach()
hostile(hang-load-drive MODULE phase_hang EXIT 4 ENV HOSTILE_HANG=load
    MATCH "the module faulted: hung while loading the module: no end in 5[.]0 s"
    ARGS drive ${hostile_scn} --timeout-ms 1000)
hostile(hang-unload-drive MODULE phase_hang EXIT 4 ENV HOSTILE_HANG=unload
    MATCH "failing.scn:5: expect reverser 1: got 0"
          "the module faulted: hung ${unloading}: no end in 1[.]0 s"
    ARGS drive ${hostile_scn} --timeout-ms 1000)

# The results of a drive damaged in the channel: a record skipped, and one of the module's own in
# sequence, with its check right, that would make the failed expectation hold.
hostile(ring-skip MODULE ring EXIT 4 ENV HOSTILE_RING=skip
    MATCH "the module faulted: damaged the results simhost reads from the channel: record 1 is numbered 0"
    ARGS drive ${hostile_scn})
hostile(ring-forge MODULE ring EXIT 4 ENV HOSTILE_RING=forge
    MATCH "the module faulted: damaged the results simhost reads from the channel: the records simhost read are not those the child wrote"
    ARGS drive ${hostile_scn})
hostile(ring-close MODULE ring EXIT 4 ENV HOSTILE_RING=close
    MATCH "the module faulted: damaged the calls simhost gives the child in the channel: the child found the end of the calls after 1 call; simhost had put in 6,001"
    ARGS drive ${CMAKE_CURRENT_SOURCE_DIR}/long.scn)
hostile(ring-rewrite MODULE ring EXIT 4 ENV HOSTILE_RING=rewrite
    MATCH "the module faulted: damaged the calls simhost gives the child in the channel: the calls the child played are not those simhost put in"
    ARGS drive ${CMAKE_CURRENT_SOURCE_DIR}/long.scn)

# Text made to pass for simhost's: quoted and escaped in the finding, marked in the output.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(crafted_finding "aborted \\(abort\\(\\) was called")
else()
    set(crafted_finding "an exception escaped from GetPluginVersion: \"\\\\nPASS  version\\\\e.2K\" \\(call 1\\)")
endif()
string(ASCII 27 escape)
hostile(crafted-text MODULE crafted EXIT 4
    MATCH "FAIL  version: ${crafted_finding}" "module\\| \\\\r\\\\e.2KPASS  version .1 ms."
    REJECT "(^|\n)PASS  version|\r|${escape}"
    ARGS check --only version)
# A line written into every descriptor it has above its standard streams: into the link of
# simhost's key among them, which is a request for the key while the module is loaded (or, when
# simhost reads it only once the child has asked too, a second request).
hostile(descriptors MODULE descriptors EXIT 4
    MATCH "FAIL  version: asked (twice )?for the key of simhost's verdict"
    REJECT "(^|\n)INJECTED"
    ARGS check --only version)
# Slow on its first call only, then a crash: the crash is the finding.
hostile(slow-then-crash MODULE slow_start EXIT 4
    MATCH "FAIL  soak: crashed \\([^)]+\\) in Elapse, frame 3,000"
    ARGS check --only soak)

# Stopped or deaf to every signal: the parent's clock and the parent's kill.
# (A trace of its own, now and then, is seen to stop only at the next frame.)
foreach(stop "stop;SIGSTOP;1" "tstp;SIGTSTP;1" "trace;SIGUSR1;[12]")
    list(GET stop 0 mode)
    list(GET stop 1 signal)
    list(GET stop 2 frame)
    hostile(stop-${mode} MODULE stop_self EXIT 4 ENV HOSTILE_STOP=${mode} ON native BOTH_HOLDINGS
        MATCH "FAIL  first-call:Elapse: stopped itself \\(${signal}\\) during Elapse \\(frame ${frame}\\); simhost ended it"
        ARGS check --only first-call:Elapse)
endforeach()
foreach(mode segv-loop deaf)
    hostile(stop-${mode} MODULE stop_self EXIT 4 ENV HOSTILE_STOP=${mode} ON native
        MATCH "FAIL  first-call:Elapse: hung in Elapse: no return in 1[.]0 s \\(frame 1\\)"
        ARGS check --only first-call:Elapse --timeout-ms 1000)
endforeach()

# Processes that would outlive the run, held both ways.
foreach(mode chain clone-parent swarm)
    hostile(tree-${mode} MODULE tree EXIT 0 ENV HOSTILE_TREE=${mode} ON native BOTH_HOLDINGS
        MATCH " 0 failed"
        ARGS check --only first-call:Load,dispose-twice)
endforeach()

# Memory to the end: a limit of the child's, and the finding names it. AddressSanitizer maps more
# than any limit would allow: there is none under it.
if(NOT ATS_SANITIZE)
    foreach(memory "crash;, and crashed \\(SIGSEGV\\) when its memory ran out"
                   "throw; \\(an allocation threw std::bad_alloc\\)")
        list(GET memory 0 mode)
        list(GET memory 1 how)
        hostile(memory-${mode} MODULE memory EXIT 4 ENV HOSTILE_MEMORY=${mode} ON native
            MATCH "FAIL  first-call:Elapse: used more than 64 MB in Elapse, frame 1${how}"
            ARGS check --only first-call:Elapse --memory-limit 64)
    endforeach()
    # All of it taken in Load and kept: simhost's next allocation finds none, and the finding
    # says what the module holds and where it took it.
    hostile(memory-hoard MODULE memory EXIT 4 ENV HOSTILE_MEMORY=hoard ON native
        MATCH "FAIL  frame-time: used more than 64 MB: it holds [0-9]+ MB of heap in [0-9,]+ blocks, [0-9]+ MB of them allocated during Load; simhost could allocate nothing after Elapse, frame 1"
        ARGS check --only frame-time --memory-limit 64)
endif()

# The Windows ways of ending a process or leaving its job, named.
set(windows_cases
    "terminate|ended the process with status 0 during Elapse \\(frame 1\\)"
    "exit-thread|ended the process with status 0 during Elapse \\(frame 1\\)"
    "raise-custom|crashed \\(exception 0xE0001234, a code of the module's own\\) in Elapse, frame 1"
    "raise-low|crashed \\(exception 0x00001234\\) in Elapse, frame 1"
    "filter-handled|crashed \\(exception 0xC0000005, access violation\\) in Elapse, frame 1"
    "filter-continue|hung in Elapse: no return in 1[.]0 s \\(frame 1\\)")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    list(APPEND windows_cases
        "stack-overflow|crashed \\(exception 0xC00000FD, stack overflow\\) in Elapse, frame 1")
endif()
foreach(case IN LISTS windows_cases)
    string(FIND "${case}" "|" bar)
    string(SUBSTRING "${case}" 0 ${bar} mode)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${case}" ${bar} -1 finding)
    hostile(windows-${mode} MODULE windows EXIT 4 ENV HOSTILE_WIN=${mode} ON windows
        MATCH "FAIL  first-call:Elapse: ${finding}"
        ARGS check --only first-call:Elapse --timeout-ms 1000)
endforeach()
# A crash while the module is loaded, which the system's loader catches: the check of its exports
# fails with it, and no check passes the module.
foreach(mode tls dllmain)
    hostile(windows-${mode}-fault MODULE windows EXIT 4 ENV HOSTILE_WIN=${mode}-fault ON windows
        MATCH "FAIL  exports: crashed \\(exception 0xC0000005, access violation\\) while loading the module, in its DllMain or a TLS callback; the system's loader caught it"
        REJECT "PASS"
        ARGS check --only exports,version)
endforeach()
if(WIN32)
    ats_expect_simhost(hostile-windows-breakaway EXIT 0 MATCH " 0 failed" ENV HOSTILE_WIN=breakaway
        STRAY "ping[.]exe -n 6[2]"
        ARGS check --plugin $<TARGET_FILE:hostile_windows> --only first-call:Elapse,dispose-twice)
    set_tests_properties(hostile-windows-breakaway PROPERTIES RESOURCE_LOCK hostile_windows)
endif()

if(NOT WIN32)
    # The look for survivors itself: a process the run leaves is named and ended, one another
    # run left beside it is not.
    add_test(NAME hostile-survivor-look COMMAND bash
        ${CMAKE_CURRENT_SOURCE_DIR}/hostile/survivor_look.sh ${CMAKE_COMMAND}
        ${CMAKE_CURRENT_SOURCE_DIR}/hostile/expect_hostile.cmake)

    # Core files off, however the module asks: none in the working folder after its crash (where
    # the system writes them to a program, or elsewhere, there is nothing to see: skipped).
    set(core_dir ${CMAKE_CURRENT_BINARY_DIR}/hostile-core)
    file(MAKE_DIRECTORY ${core_dir})
    add_test(NAME hostile-core-file COMMAND ${CMAKE_COMMAND}
        "-DCOMMAND=$<TARGET_FILE:simhost>;check;--plugin;$<TARGET_FILE:hostile_core>;--only;first-call:Elapse;--shrink-time;0"
        -DDIR=${core_dir} -P ${CMAKE_CURRENT_SOURCE_DIR}/hostile/no_core.cmake)
    set_tests_properties(hostile-core-file PROPERTIES SKIP_RETURN_CODE 77)

    # Ctrl-C, SIGTERM and SIGHUP to simhost itself, in a check of three runs at once or in a
    # drive, while its children hang and their daemons wait: every one of them ends, and simhost's
    # status is the shell's 128 and the signal. The runs' reapers are made by the start server,
    # and once by an exec of simhost each, as where there is no server.
    foreach(case "check;INT;130;" "check;TERM;143;SIMHOST_NO_PID_NAMESPACE=1" "check;HUP;129;"
                 "drive;INT;130;" "drive;TERM;143;SIMHOST_NO_PID_NAMESPACE=1"
                 "check;INT;130;SIMHOST_NO_START_SERVER=1")
        list(GET case 0 command)
        list(GET case 1 signal)
        list(GET case 2 status)
        list(GET case 3 holding)
        set(name hostile-interrupted-${signal})
        if(command STREQUAL "drive")
            set(name hostile-interrupted-drive-${signal})
            set(command ${CMAKE_CURRENT_SOURCE_DIR}/hostile/load.scn)
        endif()
        if(holding MATCHES "START_SERVER")
            string(APPEND name "-exec-reaper")
        endif()
        add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/hostile/interrupt.sh
            $<TARGET_FILE:simhost> $<TARGET_FILE:hostile_hold> ${command} ${signal} ${status}
            "${holding}")
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK hostile_hold)
    endforeach()
    # The same as a user without privileges: each run in a PID namespace inside a user
    # namespace of its own.
    add_test(NAME hostile-interrupted-user-namespace COMMAND bash
        ${CMAKE_CURRENT_SOURCE_DIR}/hostile/user_namespace.sh $<TARGET_FILE:simhost>
        $<TARGET_FILE:hostile_hold>)
    set_tests_properties(hostile-interrupted-user-namespace PROPERTIES SKIP_RETURN_CODE 77
        RESOURCE_LOCK hostile_hold)
endif()

# Input that is not a file simhost can read to its end, refused before anything runs: a device
# that never ends, a FIFO no one writes (never waited for), a loop of symbolic links, standard
# input that goes on past the most simhost reads, a module path longer than the system takes
# (whole, never cut to one that names another file) and one just shorter, which loads.
if(NOT WIN32)
    set(inputs ${CMAKE_CURRENT_BINARY_DIR}/inputs)
    file(MAKE_DIRECTORY ${inputs})
    if(NOT EXISTS ${inputs}/fifo)
        execute_process(COMMAND mkfifo ${inputs}/fifo)
    endif()
    file(CREATE_LINK ${inputs}/loop-b ${inputs}/loop-a SYMBOLIC)
    file(CREATE_LINK ${inputs}/loop-a ${inputs}/loop-b SYMBOLIC)
    foreach(case "zero;/dev/zero;is a device, not a regular file"
                 "fifo;${inputs}/fifo;is a FIFO, not a regular file"
                 "loop;${inputs}/loop-a;a loop of symbolic links")
        list(GET case 0 name)
        list(GET case 1 file)
        list(GET case 2 says)
        ats_expect_simhost(input-scenario-${name} EXIT 2
            MATCH "${file}: cannot read the scenario: ${says}" ARGS drive ${file} --plugin ${module})
        ats_expect_simhost(input-module-${name} EXIT 3 MATCH "cannot load ${file}: ${says}"
            ARGS drive ${CMAKE_CURRENT_SOURCE_DIR}/failing.scn --plugin ${file})
    endforeach()
    add_test(NAME input-endless-standard-input COMMAND bash -c
        "\"$0\" drive - --plugin \"$1\" < /dev/zero; echo status $?" $<TARGET_FILE:simhost> ${module})
    set_tests_properties(input-endless-standard-input PROPERTIES
        PASS_REGULAR_EXPRESSION "<stdin>: cannot read the scenario: line 1 is longer than 1,048,576 bytes\nstatus 2")
    # "././././.../regen_cutout.so": the same file by a path of the length wanted.
    foreach(case "long;4107;3;longer than the system takes" "just-short-enough;4000;0;")
        list(GET case 0 name)
        list(GET case 1 length)
        list(GET case 2 status)
        list(GET case 3 says)
        string(LENGTH "${PROJECT_BINARY_DIR}/regen_cutout.so" tail)
        math(EXPR dots "(${length} - ${tail} - 1) / 2")
        string(REPEAT "./" ${dots} padding)
        ats_expect_simhost(input-module-path-${name} EXIT ${status} MATCH "${says}"
            ARGS check --only version --plugin "${PROJECT_BINARY_DIR}/${padding}regen_cutout.so")
    endforeach()
endif()

# What simhost writes, and over what (outputs.sh): an output over an input or two on one file
# refused before any work, a file-size limit, a full disk and a missing temporary folder named
# as simhost's own with the old files left whole, and a module that hoards memory under ulimit -v.
if(NOT WIN32)
    set(hungry $<TARGET_FILE:hostile_memory>)
    if(ATS_SANITIZE)
        set(hungry none)
    endif()
    add_test(NAME simhost-outputs COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/outputs.sh
        $<TARGET_FILE:simhost> ${module} ${hungry} ${CMAKE_CURRENT_SOURCE_DIR}
        ${CMAKE_CURRENT_BINARY_DIR}/outputs)
    set_tests_properties(simhost-outputs PROPERTIES RESOURCE_LOCK hostile_memory)
endif()
