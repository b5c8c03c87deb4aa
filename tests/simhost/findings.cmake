# The bugs plug-in developers really make, one module each, with the finding `simhost check` must
# give it at the default level: the check, its outcome and the words that matter. A row runs on
# every platform unless it names those it applies to.
#   finding(NAME [SOURCE file] [MODULE path] [ON linux win64 win32] [ENV ...] [BUSY] EXIT n
#           MATCH regex... [REJECT regex] ARGS ...)
# SOURCE builds broken_<file's name> from broken/file with the base module (once for the rows
# that share it); MODULE checks another file. BUSY runs simhost on a busy machine (busy.sh), one
# such row at a time.
function(finding name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "BUSY" "SOURCE;MODULE;EXIT;REJECT" "ON;ENV;MATCH;ARGS")
    if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(platform win32)
    elseif(WIN32)
        set(platform win64)
    else()
        set(platform linux)
    endif()
    if(arg_ON AND NOT platform IN_LIST arg_ON)
        return()
    endif()
    if(arg_SOURCE)
        get_filename_component(module ${arg_SOURCE} NAME_WE)
        if(NOT TARGET broken_${module})
            broken_module(${module} ${arg_SOURCE})
        endif()
        set(arg_MODULE $<TARGET_FILE:broken_${module}>)
    endif()
    set(reject)
    if(DEFINED arg_REJECT)
        set(reject REJECT ${arg_REJECT})
    endif()
    # The finding is the point here, not the shrinking of its calls (tested apart), which under
    # Wine costs seconds.
    set(before)
    if(arg_BUSY)
        set(before BEFORE bash ${CMAKE_CURRENT_SOURCE_DIR}/busy.sh)
    endif()
    ats_expect_simhost(finding-${name} EXIT ${arg_EXIT} MATCH ${arg_MATCH} ${reject}
        ENV ${arg_ENV} ${before} ARGS check --plugin ${arg_MODULE} --shrink-time 0 ${arg_ARGS})
    if(arg_BUSY)
        set_property(TEST finding-${name} APPEND PROPERTY RESOURCE_LOCK busy_processor)
    endif()
endfunction()

set(fill "\\(0x[0-9A-F]+ in one run, 0x[0-9A-F]+ in the other\\)")
finding(heap-field-malloc SOURCE heap_garbage.c EXIT 1
    MATCH "FAIL  deterministic: results differ between two runs of the same calls: call [0-9,]+ \\(Elapse\\): const_speed -?[0-9]+ vs -?[0-9]+ — the module read heap memory it allocated but never wrote: these are simhost's fills of fresh blocks ${fill}"
    ARGS --only deterministic)
finding(heap-field-new SOURCE heap_garbage_new.cpp EXIT 1
    MATCH "FAIL  deterministic: [^\n]*const_speed [^\n]*the module read heap memory it allocated but never wrote"
    ARGS --only deterministic)
finding(use-after-free SOURCE use_after_free.c EXIT 4
    MATCH "FAIL  dispose-twice: crashed \\([^)]+\\) in Elapse, frame 2: read byte 0 of a 16-byte heap block after it was freed \\(freed during Dispose \\(call 3\\), allocated during Load \\(call 1\\)\\), at broken_use_after_free[.](so|dll)[+]0x[0-9a-f]+ \\(broken_hook[+]0x[0-9a-f]+\\)"
    ARGS --only dispose-twice)
# A block freed twice ends the run in the call that freed it again, before the frame after it
# can crash on the freed block.
finding(double-free SOURCE double_free.c EXIT 1
    MATCH "FAIL  dispose-twice: freed a 16-byte heap block a second time, during Dispose \\(call 4\\): it was freed during Dispose \\(call 3\\), allocated during Load \\(call 1\\)"
    REJECT "crashed"
    ARGS --only dispose-twice)
finding(leak-per-cycle SOURCE leak_cycle.c EXIT 1
    MATCH "FAIL  memory: 16 bytes in 1 block per Load/Dispose cycle, allocated during Load"
    ARGS --only memory)
finding(leak-per-cycle-64 SOURCE leak_cycle.c ENV BROKEN_BYTES=64 EXIT 1
    MATCH "FAIL  memory: 64 bytes in 1 block per Load/Dispose cycle, allocated during Load"
    ARGS --only memory)
# A block of the platform's own heap functions, beyond the C standard's: strdup's.
finding(leak-per-cycle-strdup SOURCE leak_cycle.c ENV BROKEN_COPY=a-copy-of-the-vehicle-name EXIT 1
    MATCH "FAIL  memory: 27 bytes in 1 block per Load/Dispose cycle, allocated during Load"
    ARGS --only memory)
finding(kept-panel SOURCE kept_panel.c EXIT 4
    MATCH "FAIL  dispose-between: crashed \\([^)]+\\) in KeyDown, call [0-9,]+: wrote panel\\[30\\] during KeyDown, through a pointer kept from Elapse"
    ARGS --only dispose-between)
finding(kept-panel-signal SOURCE kept_panel.c ENV BROKEN_SIGNAL=1 EXIT 4
    MATCH "FAIL  dispose-between: crashed \\([^)]+\\) in SetSignal, call [0-9,]+: wrote panel\\[30\\] during SetSignal, through a pointer kept from Elapse"
    ARGS --only dispose-between)
finding(read-before-panel SOURCE read_before.c EXIT 1
    MATCH "FAIL  panel-bounds: read panel\\[-1\\], outside the array it was given \\(Elapse, frame [0-9,]+\\)"
    ARGS --only panel-bounds)
finding(read-before-sound SOURCE read_before.c ENV BROKEN_SOUND=1 EXIT 1
    MATCH "FAIL  panel-bounds: read sound\\[-1\\], outside the array it was given \\(Elapse, frame [0-9,]+\\)"
    ARGS --only panel-bounds)
# State kept across Dispose and Load may be meant: it is named, as a warning.
finding(survives-reload SOURCE survives_reload.c EXIT 0
    MATCH "WARN  reload: state survives Dispose and Load: after 3 Load/Dispose cycles, call [0-9,]+ \\(Elapse\\) of the same calls gives panel\\[23\\] 0, where a fresh process gives 1; if it is not meant to survive, reset it in Load or free it in Dispose"
    ARGS --only reload)

# A uniformly slow module and a rarely slow one: slow is said as slow, never as hung, and the
# whole check ends within its limits. A module slower than the simulator's frame fails, and the
# checks it is too slow for are not carried out, which fails the run too; a rare slow frame is a
# warning. Times are bounded from below only: a busy machine makes every call slower. The whole
# default level of the slow one runs natively only, where it costs least.
set(at_least_50_ms "([5-9][0-9]|[1-9][0-9][0-9]+)[.][0-9] ms")
finding(rare-slow-frame SOURCE slow.c ENV BROKEN_EVERY=1000 EXIT 0
    MATCH "WARN  frame-time: a frame took ${at_least_50_ms} \\([0-9]+ of [0-9,]+ frames over 10[.]0 ms, a stutter a driver sees\\): median [0-9.]+ us, p99 [0-9.]+ us, worst ${at_least_50_ms} per Elapse"
    ARGS --only frame-time)
finding(uniformly-slow SOURCE slow.c ON linux EXIT 1
    MATCH "FAIL  frame-time: too slow for a host: Elapse takes longer than the simulator's frame of 16[.]0 ms \\(--frame-limit-ms\\) in more than 1 call of 100: median ${at_least_50_ms}"
          "SKIP  load-dispose-cycles: not carried out: the module is too slow for this check"
          "\nnot carried out: [^\n]*load-dispose-cycles[^\n]* \\(the run fails for it; --allow-incomplete accepts it\\)\n"
          " 1 failed, [1-9][0-9]* skipped"
    REJECT "hung|WARN|PASS  (random|soak|memory|deterministic|reload)"
    ARGS -j 2)
finding(frame-limit SOURCE slow.c EXIT 1
    MATCH "FAIL  frame-time: too slow for a host: Elapse takes longer than the simulator's frame of 20[.]0 ms \\(--frame-limit-ms\\)"
    ARGS --only frame-time --frame-limit-ms 20)

# On a busy machine, whose other work keeps simhost waiting for a processor for milliseconds at a
# time, a good module's frames do not warn, not even one that works for its frames, while a module
# that sleeps in a frame still warns, and one that freezes the picture fails at once. A slow call
# counts where more runs of the same calls found it slow too; on Linux each call is also the
# module's own time (the thread's scheduler statistics), which Windows does not say.
set(timed_again "; each slow call timed again in (a second run|[2-9] more runs) of the same calls[^\n]*")
finding(busy-good MODULE $<TARGET_FILE:regen_cutout> BUSY EXIT 0
    MATCH "\nPASS  frame-time: median "
    ARGS --only frame-time --warnings-as-errors)
finding(busy-working SOURCE work.c BUSY EXIT 0
    MATCH "\nPASS  frame-time: median ([1-9][0-9]+[.][0-9] us|[0-9]+[.][0-9] ms), "
    ARGS --only frame-time --warnings-as-errors)
set(at_least_20_ms "([2-9][0-9]|[1-9][0-9][0-9]+)[.][0-9] ms")
finding(busy-sleeping SOURCE slow.c BUSY ENV BROKEN_EVERY=200 BROKEN_MILLISECONDS=20 EXIT 0
    MATCH "\nWARN  frame-time: a frame took ${at_least_20_ms} \\([0-9]+ of [0-9,]+ frames over 10[.]0 ms, a stutter a driver sees\\): median [0-9.]+ us, p99 [0-9.]+ [mu]?s, worst ${at_least_20_ms} per Elapse over [0-9,]+ frames${timed_again} \\["
    ARGS --only frame-time)
# Slow on the same frames in every run, and on other frames that differ from run to run: no run
# agrees with the one before, so the calls are timed again until four runs have, and only the
# frames slow in all of them count.
finding(slow-and-random SOURCE slow.c ON linux win64
    ENV BROKEN_EVERY=500 BROKEN_AT_RANDOM=1000 BROKEN_MILLISECONDS=20 EXIT 0
    MATCH "\nWARN  frame-time: a frame took ${at_least_20_ms} \\([1-4][0-9] of [0-9,]+ frames over 10[.]0 ms, a stutter a driver sees\\)[^\n]*; each slow call timed again in 3 more runs of the same calls, [1-9][0-9]+ calls slow in only some runs left out as the machine's \\["
    ARGS --only frame-time)
finding(busy-frozen SOURCE slow.c BUSY ENV BROKEN_ONLY_FRAME=100 BROKEN_MILLISECONDS=200 EXIT 1
    MATCH "\nFAIL  frame-time: froze the picture: a frame took ([2-9][0-9][0-9]|[0-9][0-9][0-9][0-9]+)[.][0-9] ms, longer than the 100[.]0 ms"
    REJECT "timed again"
    ARGS --only frame-time)

# A module that hangs: once one check has found the hang, every other check that reaches the
# same entry point ends with it after a second, instead of each waiting out its own limit.
finding(hang-found-once SOURCE hang.c EXIT 4
    MATCH "FAIL  memory: hung in HornBlow: no return in 1[.]0 s \\(call [0-9,]+\\), where another check found it hanging"
          "\nthe same fault ended [0-9]+ checks: hung in HornBlow: first-call:HornBlow, dispose-between, [^\n]*memory"
    ARGS --timeout-ms 3000 -j 2)

# The convention of the calls on 32-bit Windows: a module whose exports pop nothing (the C module
# of tests/interface, built so).
finding(caller-pops MODULE $<TARGET_FILE:wrong_convention_module> ON win32 EXIT 1
    MATCH "FAIL  first-call:SetPower: SetPower left 4 bytes on the stack: the export is caller-pops \\(cdecl\\); declare it __stdcall"
          "FAIL  first-call:Elapse: Elapse left 52 bytes on the stack"
          "FAIL  first-call:DoorOpen: Elapse left 52 bytes on the stack"
    REJECT "DoorOpen left"
    ARGS --only first-call:SetPower,first-call:Elapse,first-call:DoorOpen)

# Where a crash happened: the module, the offset in it and the function.
finding(crash-site SOURCE crash.c EXIT 4
    MATCH "FAIL  first-call:SetSignal: crashed \\([^)]+\\) in SetSignal, call 1, at broken_crash[.](so|dll)[+]0x[0-9a-f]+ \\(broken_hook[+]0x[0-9a-f]+\\)"
    ARGS --only first-call:SetSignal)

# Modules that cannot be used, each with what to do about it.
add_library(broken_mangled MODULE broken/mangled.cpp)
target_link_libraries(broken_mangled PRIVATE ats_runtime)
set_target_properties(broken_mangled PROPERTIES PREFIX "")
finding(mangled-exports MODULE $<TARGET_FILE:broken_mangled> EXIT 3
    MATCH "FAIL  exports: [^\n]*lacks the exports: Load Dispose [^\n]*; they are exported as C\\+\\+ names \\(_Z4Loadv\\): declare them extern \"C\""
    ARGS --level 1)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The base module as MinGW exports it without --kill-at.
    add_library(broken_decorated MODULE broken/base.c broken/none.c)
    target_include_directories(broken_decorated PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(broken_decorated PRIVATE ATS_BUILDING_MODULE)
    target_link_libraries(broken_decorated PRIVATE ats_runtime)
    set_target_properties(broken_decorated PROPERTIES PREFIX "")
    finding(decorated-exports MODULE $<TARGET_FILE:broken_decorated> ON win32 EXIT 3
        MATCH "FAIL  exports: [^\n]*lacks the exports: [^\n]*Elapse[^\n]*; they are exported with the 32-bit stdcall decoration \\(_?[A-Za-z]+@[0-9]+\\): export the plain names, with -Wl,--kill-at"
        ARGS --level 1)
endif()
# A module linked with a library of its own that is not shipped beside it.
add_library(missing_helper SHARED broken/missing_helper.c)
set_target_properties(missing_helper PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/elsewhere
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/elsewhere)
broken_module(needs_helper needs_helper.c)
target_link_libraries(broken_needs_helper PRIVATE missing_helper)
set_target_properties(broken_needs_helper PROPERTIES SKIP_BUILD_RPATH ON)
finding(missing-dependency MODULE $<TARGET_FILE:broken_needs_helper> EXIT 3
    MATCH "FAIL  exports: cannot load [^\n]*broken_needs_helper[.](so|dll): it needs (lib)?missing_helper[.](so|dll), which this system cannot find"
    ARGS --level 1)
if(NOT WIN32)
    # The other architecture's module, made here with the compiler's 32-bit target.
    set(other_module ${CMAKE_CURRENT_BINARY_DIR}/broken_other_architecture.so)
    add_custom_command(OUTPUT ${other_module}
        COMMAND ${CMAKE_C_COMPILER} -m32 -ffreestanding -nostdlib -shared -fPIC
            -I${PROJECT_SOURCE_DIR} -DATS_BUILDING_MODULE ${CMAKE_CURRENT_SOURCE_DIR}/broken/base.c
            ${CMAKE_CURRENT_SOURCE_DIR}/broken/none.c -o ${other_module}
        DEPENDS broken/base.c broken/none.c ${PROJECT_SOURCE_DIR}/interface/host_records.hpp)
    add_custom_target(broken_other_architecture ALL DEPENDS ${other_module})
    finding(other-architecture MODULE ${other_module} EXIT 3
        MATCH "FAIL  exports: cannot load [^\n]*: a module for 32-bit x86, and this simhost loads x86-64 modules: build it for x86-64"
        ARGS --level 1)
endif()

# This project's own module: no finding at the default level but its mode, which it keeps across
# Dispose and Load by design (the cycles press key 4 three times).
finding(own-module MODULE $<TARGET_FILE:regen_cutout> EXIT 0
    MATCH "PASS  panel-bounds: the highest elements Elapse uses: panel\\[22\\] \\(written\\), sound none"
          "WARN  reload: state survives Dispose and Load: after 3 Load/Dispose cycles, call [0-9,]+ \\(Elapse\\) of the same calls gives "
          " 0 failed, 0 skipped"
    REJECT "FAIL|WARN  [a-qs-z]|SKIP  [a-z]")

# Arguments a host may give and a module may not expect: each count of the spec 0 or negative,
# a null sound array; found at the default level whatever the seed.
finding(empty-table SOURCE notch_table.c EXIT 4
    MATCH "FAIL  extremes: crashed \\([^)]+\\) in Elapse, frame [0-9,]+: read byte 0 of a 0-byte heap block, past its end \\(allocated during SetVehicleSpec \\(call [0-9,]+\\)\\)"
    ARGS --only extremes)
# A negative count as a size: the heap answers as the system does, at once.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(negative_count "aborted \\(abort\\(\\) was called, as when a C\\+\\+ exception finds no handler\\) in SetVehicleSpec, call [0-9,]+")
elseif(ATS_SANITIZE)
    # A simhost built with the sanitizers hands the request to their allocator, which ends the
    # process on a size past its largest instead of throwing, as in any host built with them.
    set(negative_count "ended the process with status 1 during SetVehicleSpec \\(call [0-9,]+\\)")
else()
    set(negative_count "an exception escaped from SetVehicleSpec: \"std::bad_alloc\" \\(call [0-9,]+\\)")
endif()
finding(negative-count SOURCE negative_count.cpp EXIT 4
    MATCH "FAIL  extremes: ${negative_count}" REJECT "hung"
    ARGS --only extremes)
finding(null-sound SOURCE null_sound.c EXIT 4
    MATCH "FAIL  null-sound: crashed \\([^)]+\\) in Elapse, frame 1"
    ARGS --only null-sound)
finding(null-sound-random SOURCE null_sound.c EXIT 4
    MATCH "FAIL  random: crashed \\([^)]+\\) in Elapse, frame [0-9,]+"
    ARGS --only random)

# At unload, as at the end of a host's process: the module's static destructors run, also when
# the loader keeps the module, and what they do wrong is the finding.
finding(stale-at-unload SOURCE stale_at_unload.cpp EXIT 4
    MATCH "FAIL  first-call:Load: crashed \\([^)]+\\) while unloading the module: read byte 0 of a 16-byte heap block after it was freed \\(freed while unloading the module, allocated during Load \\(call 1\\)\\)"
    ARGS --only first-call:Load)

# A thread of the module's own that writes through a pointer kept from Elapse: named as that
# thread's write, never as the call the host's thread was making.
finding(thread-kept-sound SOURCE thread_sound.c EXIT 4
    MATCH "FAIL  random: crashed \\([^)]+\\) on a thread of the module's own, (while [A-Za-z]+ ran|between calls, after [A-Za-z]+) \\((call|frame) [0-9,]+\\): wrote sound\\[1\\] through a pointer kept from Elapse"
    REJECT "during Elapse, through"
    ARGS --only random)
if(NOT WIN32)
    find_package(Threads REQUIRED)
    target_link_libraries(broken_thread_sound PRIVATE Threads::Threads)
endif()

# A system call on every frame, counted through the module's imports.
finding(line-a-frame SOURCE line_a_frame.c EXIT 0
    MATCH "WARN  system-calls: 1[.]0 system calls a frame \\(fflush 1[.]0 a frame, over 2,000 frames of ordinary driving and their events\\)"
    ARGS --only system-calls)

# A good C++ module with threads and statics, kept loaded by the loader, passes every check of
# the default level (frame-time, a matter of the machine's load, has its own rows). Under Wine a
# thread started in Load and joined in Dispose costs milliseconds on a busy machine, which the
# pace of the two checks of 2,000 cycles can take for a slow module: they run natively.
set(good_skip frame-time)
if(WIN32)
    set(good_skip frame-time,load-dispose-cycles,memory)
endif()
finding(good-statics SOURCE good_statics.cpp EXIT 0
    MATCH " 0 failed, 0 skipped" REJECT "FAIL|WARN|SKIP  [a-z]"
    ARGS --skip ${good_skip})
if(NOT WIN32)
    target_link_libraries(broken_good_statics PRIVATE Threads::Threads)
endif()
