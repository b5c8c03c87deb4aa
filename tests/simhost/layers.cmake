# The include graph of the whole repository follows its layers, so that it has no cycle and no
# file reaches above its floor:
#   interface/ includes nothing of ours; ats/ builds on interface/, host/ on ats/;
#   simhost's folders are layers (SIMHOST_LAYERS, lowest first): a file includes its own folder,
#   the folders before it and interface/, never ats/, host/ or a folder after it;
#   the fuzz harness (tools/simhost/cmake/) and every file it and the sources simhostFuzz.cmake
#   compiles reach, include by include, are among what the package installs (FUZZ_PACKAGE);
#   the tests include what the rules below give them: a module the tests build, the interface.
# A file may always include the files beside it. A file of ours that no rule covers, or a folder of
# simhost that is not a layer, is a finding too.
#   cmake -DROOT=. -DLAYERS="text,os,..." -DFUZZ_PACKAGE="interface/host_records.hpp,..."
#         [-DPLANT=file:included] -P layers.cmake
# (the lists with commas, or semicolons).
# PLANT adds one include to a file as it is read, to show that the rules catch it.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" LAYERS "${LAYERS}")
string(REPLACE "," ";" FUZZ_PACKAGE "${FUZZ_PACKAGE}")

# The rules, first match wins: a path (a folder ends in /) and what its files may include.
set(rules
    "interface/=interface/"
    "ats/=interface/ ats/"
    "host/=interface/ ats/ host/"
    "tools/simhost/cmake/examples/=interface/"
    "tools/simhost/cmake/=interface/ <fuzz-package>"
    "tools/simhost/=<layers>"
    # Modules the tests build and load are written against the interface alone, as a plug-in's
    # developer writes one; the hostile ones also forge simhost's channel.
    "tests/interface/=interface/"
    "tests/simhost/broken/=interface/"
    "tests/simhost/hostile/=interface/ tests/simhost/broken/ tools/simhost/channel/"
    "tests/simhost/sample_plugin/=interface/"
    "tests/simhost/plugin_project/=interface/"
    "tests/simhost/fuzz_project/=interface/"
    "tests/simhost/constants_module.c=interface/"
    "tests/perf/bare_module.cpp=interface/"
    "tests/module/probe_export.cpp=interface/ ats/"
    "tests/fresh_module.hpp=interface/"
    # simhost's unit tests, a folder per layer: that layer and those before it.
    "tests/simhost/unit/=<unit-layers>"
    # The hosts of the tests load modules with simhost's own pieces.
    "tests/simhost/recorder/=interface/ tools/simhost/os/ tools/simhost/module/"
    "tests/unit/=interface/ ats/ host/"
    "tests/module/=interface/ tools/simhost/ tests/fresh_module.hpp"
    "tests/perf/=interface/ tools/simhost/ tests/fresh_module.hpp"
    "tests/fuzz/=interface/ ats/ host/ tools/simhost/ tests/fresh_module.hpp")

set(findings)

# The layer of simhost a path is in (tools/simhost/L/... or tests/simhost/unit/L/...), or -1.
function(layer_of out path prefix)
    set(level -1)
    if(path MATCHES "^${prefix}([^/]+)/")
        list(FIND LAYERS "${CMAKE_MATCH_1}" level)
    endif()
    set(${out} ${level} PARENT_SCOPE)
endfunction()

# What `file` may include: a list of paths (folders end in /).
function(allowed_for out file)
    foreach(rule IN LISTS rules)
        string(FIND "${rule}" "=" at)
        string(SUBSTRING "${rule}" 0 ${at} path)
        math(EXPR at "${at} + 1")
        string(SUBSTRING "${rule}" ${at} -1 allowed)
        string(LENGTH "${path}" length)
        string(SUBSTRING "${file}" 0 ${length} head)
        if(NOT head STREQUAL path)
            continue()
        endif()
        separate_arguments(allowed)
        if(allowed STREQUAL "<layers>" OR allowed STREQUAL "<unit-layers>")
            set(prefix tools/simhost/)
            if(allowed STREQUAL "<unit-layers>")
                set(prefix tests/simhost/unit/)
            endif()
            layer_of(level "${file}" ${prefix})
            if(level LESS 0)
                set(${out} "<not-a-layer>" PARENT_SCOPE)
                return()
            endif()
            set(allowed interface/)
            foreach(index RANGE ${level})
                list(GET LAYERS ${index} below)
                list(APPEND allowed tools/simhost/${below}/)
            endforeach()
        endif()
        list(TRANSFORM allowed REPLACE "^<fuzz-package>$" "${FUZZ_PACKAGE}")
        set(${out} "${allowed}" PARENT_SCOPE)
        return()
    endforeach()
    set(${out} "<no-rule>" PARENT_SCOPE)
endfunction()

# Whether `path` is under one of `paths` (folders end in /) or is one of them.
function(is_under out path paths)
    foreach(entry IN LISTS paths)
        string(LENGTH "${entry}" length)
        string(SUBSTRING "${path}" 0 ${length} head)
        if((entry MATCHES "/$" AND head STREQUAL entry) OR path STREQUAL entry)
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# The files of ours `file` includes, as paths from ROOT; what is not ours is left out, and an
# include in quotes that names no file of ours is a finding.
function(includes_of out file)
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    if(PLANT MATCHES "^([^:]+):(.+)$" AND CMAKE_MATCH_1 STREQUAL file)
        list(APPEND lines "#include \"${CMAKE_MATCH_2}\"")
    endif()
    get_filename_component(folder "${file}" DIRECTORY)
    set(found)
    set(missing)
    foreach(line IN LISTS lines)
        if(line MATCHES "<simhost/host_records.hpp>")
            list(APPEND found interface/host_records.hpp)
        elseif(line MATCHES "[\"<]((interface|ats|host|tools|tests)/[^\">]+)[\">]"
               AND EXISTS "${ROOT}/${CMAKE_MATCH_1}")
            list(APPEND found "${CMAKE_MATCH_1}")
        elseif(line MATCHES "\"([^\"]+)\"")
            set(name "${CMAKE_MATCH_1}")
            get_filename_component(beside "${ROOT}/${folder}/${name}" ABSOLUTE)
            file(RELATIVE_PATH beside "${ROOT}" "${beside}")
            if(EXISTS "${ROOT}/${beside}")
                list(APPEND found "${beside}")
            else()
                list(APPEND missing "${file} includes \"${name}\", no file of ours")
            endif()
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
    if(missing)
        set(findings ${findings} ${missing} PARENT_SCOPE)
    endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/interface/*" "${ROOT}/ats/*" "${ROOT}/host/*"
     "${ROOT}/tools/*" "${ROOT}/tests/*")
list(FILTER sources INCLUDE REGEX "[.](h|hpp|c|cpp|rc|in)$")
foreach(source IN LISTS sources)
    allowed_for(allowed "${source}")
    if(allowed STREQUAL "<no-rule>")
        list(APPEND findings "${source} has no rule in tests/simhost/layers.cmake")
        continue()
    elseif(allowed STREQUAL "<not-a-layer>")
        list(APPEND findings "${source} is not in a layer: add its folder to SIMHOST_LAYERS")
        continue()
    endif()
    get_filename_component(folder "${source}" DIRECTORY)
    includes_of(included "${source}")
    foreach(target IN LISTS included)
        get_filename_component(target_folder "${target}" DIRECTORY)
        is_under(ok "${target}" "${allowed}")
        if(NOT ok AND NOT target_folder STREQUAL folder)
            list(APPEND findings "${source} includes ${target}, which is above it or beside its rules")
        endif()
    endforeach()
endforeach()

# The fuzz harness as the package carries it: every file it and the sources simhostFuzz.cmake
# compiles reach must be installed with it.
file(STRINGS "${ROOT}/tools/simhost/cmake/simhostFuzz.cmake" compiled REGEX "[$][{]root[}]/")
list(TRANSFORM compiled REPLACE "^.*[$][{]root[}]/([^ )]+).*$" "\\1")
set(queue ${compiled})
set(seen)
while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen)
        continue()
    endif()
    list(APPEND seen "${file}")
    is_under(installed "${file}" "${FUZZ_PACKAGE}")
    if(NOT installed)
        list(APPEND findings "the fuzz harness needs ${file}, which the package does not install "
                             "(FUZZ_PACKAGE, tools/simhost/CMakeLists.txt)")
        continue()
    endif()
    includes_of(included "${file}")
    list(APPEND queue ${included})
endwhile()

list(REMOVE_ITEM findings "")
if(findings)
    list(REMOVE_DUPLICATES findings)
    list(JOIN findings "\n  " text)
    message(FATAL_ERROR "the layers are crossed:\n  ${text}")
endif()
list(LENGTH sources count)
list(JOIN LAYERS " < " order)
# A plant in a file that is not read shows nothing: the test that planted it must fail.
if(PLANT MATCHES "^([^:]+):")
    set(planted_in "${CMAKE_MATCH_1}")
    if(NOT EXISTS "${ROOT}/${planted_in}")
        message(FATAL_ERROR "nothing planted: there is no ${planted_in}")
    endif()
endif()
message(STATUS "the layers hold, in ${count} files: interface < ats < host; interface < ${order}")
