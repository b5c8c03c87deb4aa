# The lists of exports the toolchains want, made from the one list of entry points, the
# ATS_ENTRY_POINTS X-macro of interface/host_records.hpp: the C preprocessor expands the macro
# into the names, so that what the lists hold is what the header declares. CMake makes them again
# whenever the header changes.
#
#   ats_export_lists(OUTPUT_DIR dir [EXTRA name...])
#
# writes, in `dir`:
#   exports.txt       the names, one a line, for the tests that read a module's export table;
#   exports.map       a GNU ld version script that exports them (and EXTRA) and hides the rest;
#   host_exports.def  a module-definition file for a 32-bit Windows DLL, the plain names.
# and sets ATS_ENTRY_POINT_NAMES to the names, in the header's order.
# Writes `content` to `file` only when it differs, so that what depends on the file is not made
# again for nothing.
function(ats_write_if_changed file content)
    file(WRITE ${file}.new "${content}")
    file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
    file(REMOVE ${file}.new)
endfunction()

function(ats_export_lists)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT_DIR" "EXTRA")
    set(header ${PROJECT_SOURCE_DIR}/interface/host_records.hpp)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    set(probe ${PROJECT_BINARY_DIR}/CMakeFiles/entry_point_names.c)
    ats_write_if_changed(${probe} [[#include "interface/host_records.hpp"
#define ATS_NAME_OF(result, name, parameters) ats_entry_point:name
ATS_ENTRY_POINTS(ATS_NAME_OF)
]])
    execute_process(COMMAND ${CMAKE_C_COMPILER} -E -P -I${PROJECT_SOURCE_DIR} ${probe}
        RESULT_VARIABLE status OUTPUT_VARIABLE expanded ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "ats_export_lists: ${CMAKE_C_COMPILER} cannot expand "
                            "ATS_ENTRY_POINTS of ${header} (${status}):\n${errors}")
    endif()
    string(REGEX MATCHALL "ats_entry_point:[A-Za-z_][A-Za-z0-9_]*" rows "${expanded}")
    list(TRANSFORM rows REPLACE "^ats_entry_point:" "")
    if(NOT rows)
        message(FATAL_ERROR "ats_export_lists: ATS_ENTRY_POINTS of ${header} names no function")
    endif()

    list(JOIN rows "\n" lines)
    ats_write_if_changed(${arg_OUTPUT_DIR}/exports.txt "${lines}\n")

    list(JOIN rows ";\n        " global)
    set(extra)
    foreach(name IN LISTS arg_EXTRA)
        string(APPEND extra "\n        ${name};")
    endforeach()
    ats_write_if_changed(${arg_OUTPUT_DIR}/exports.map
"/* The entry points by their plain names (and any extra a test module exports), the rest hidden.
   Made by CMake from ATS_ENTRY_POINTS in interface/host_records.hpp. */
{
    global:
        ${global};${extra}
    local: *;
};
")

    list(JOIN rows "\n    " def)
    ats_write_if_changed(${arg_OUTPUT_DIR}/host_exports.def
"; The entry points by their plain names, as the host resolves them. For a 32-bit Windows
; DLL, whose compiler decorates stdcall names (_Elapse@48, Elapse@48): list this file among the
; module's sources (MSVC), or pass it to MinGW's linker with -Wl,--enable-stdcall-fixup.
EXPORTS
    ${def}
")
    set(ATS_ENTRY_POINT_NAMES ${rows} PARENT_SCOPE)
endfunction()
