# The bugs plug-in developers really make, one module each, with the finding `simhost check` must
# give it at the default level: the check, its outcome and the words that matter. A row runs on
# every platform unless it names those it applies to.
#   finding(NAME [SOURCE file] [MODULE path] [ON linux win64 win32] [ENV ...] EXIT n
#           MATCH regex... [REJECT regex] ARGS ...)
# SOURCE builds broken_<file's name> from broken/file with the base module (once for the rows
# that share it); MODULE checks another file.
function(finding name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;MODULE;EXIT;REJECT" "ON;ENV;MATCH;ARGS")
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
    ats_expect_simhost(finding-${name} EXIT ${arg_EXIT} MATCH ${arg_MATCH} ${reject}
        ENV ${arg_ENV} ARGS check --plugin ${arg_MODULE} ${arg_ARGS})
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
finding(leak-per-cycle SOURCE leak_cycle.c EXIT 1
    MATCH "FAIL  memory: 16 bytes in 1 block per Load/Dispose cycle, allocated during Load"
    ARGS --only memory)
finding(leak-per-cycle-64 SOURCE leak_cycle.c ENV BROKEN_BYTES=64 EXIT 1
    MATCH "FAIL  memory: 64 bytes in 1 block per Load/Dispose cycle, allocated during Load"
    ARGS --only memory)
finding(kept-panel SOURCE kept_panel.c EXIT 4
    MATCH "FAIL  dispose-between: crashed \\([^)]+\\) in KeyDown, call [0-9,]+: wrote panel\\[30\\] during KeyDown, through a pointer kept from Elapse"
    ARGS --only dispose-between)
finding(kept-panel-signal SOURCE kept_panel.c ENV BROKEN_SIGNAL=1 EXIT 4
    MATCH "FAIL  dispose-between: crashed \\([^)]+\\) in SetSignal, call [0-9,]+: wrote panel\\[30\\] during SetSignal, through a pointer kept from Elapse"
    ARGS --only dispose-between)
finding(read-before-panel SOURCE read_before.c EXIT 4
    MATCH "FAIL  panel-bounds: crashed \\([^)]+\\) in Elapse, frame [0-9,]+: read panel\\[-1\\], outside the array it was given"
    ARGS --only panel-bounds)
finding(read-before-sound SOURCE read_before.c ENV BROKEN_SOUND=1 EXIT 4
    MATCH "FAIL  panel-bounds: crashed \\([^)]+\\) in Elapse, frame [0-9,]+: read sound\\[-1\\], outside the array it was given"
    ARGS --only panel-bounds)
finding(survives-reload SOURCE survives_reload.c EXIT 1
    MATCH "FAIL  reload: after 3 Load/Dispose cycles the module does not behave as a fresh one: call [0-9,]+ \\(Elapse\\) of the same calls: panel\\[23\\] 0 after the cycles, 1 in a fresh process — state that survives Dispose and Load"
    ARGS --only reload)
