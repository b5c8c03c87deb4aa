# simhost's pages in a real browser: each case runs simhost to write a page, which must be valid
# HTML (html5lib's strict parser, unique ids, no reference to a missing one), then one headless
# Chromium (started once for all of them, by pages.py) opens each page and checks its DOM, that
# no script error was logged, that the page's own script (read-out and zoom) ran under a pointer,
# and that nothing was asked for from outside the file, by the page's text and by Chromium's
# network log. Linux only: Chromium is a Linux program here, and the pages are the same bytes on
# every platform; not under the sanitizers, which add nothing to a browser's reading of a page.

# A page that cannot be written is an error of the output's, status 2, on every platform.
foreach(command "drive;${CMAKE_CURRENT_SOURCE_DIR}/failing.scn;--plugin;${module};--plot"
        "check;--plugin;${module};--only;exports;--report"
        "diff;${module};${module};${CMAKE_CURRENT_SOURCE_DIR}/diverge.scn;--plot")
    list(GET command 0 name)
    ats_expect_simhost(page-not-written-${name} EXIT 2
        MATCH "cannot write the (page|report) to [^\n]*no-such-dir/p[.]html: "
        ARGS ${command} ${CMAKE_CURRENT_BINARY_DIR}/no-such-dir/p.html)
endforeach()

if(WIN32 OR ATS_SANITIZE)
    return()
endif()

set(pages_dir ${CMAKE_CURRENT_BINARY_DIR}/pages)
set(page_cases "")

function(json_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(json_list out)
    set(items "")
    foreach(item IN LISTS ARGN)
        json_string(quoted "${item}")
        list(APPEND items "${quoted}")
    endforeach()
    list(JOIN items ", " joined)
    set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

#   page_case(NAME EXIT n CHARTS n [MAX_BYTES n] MATCH regex... ARGS simhost-arguments...)
# The page is written to pages/NAME.html; MATCH holds for the DOM Chromium made of it.
function(page_case name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXIT;CHARTS;MAX_BYTES" "MATCH;ARGS")
    set(page ${pages_dir}/${name}.html)
    list(GET arg_ARGS 0 command)
    set(option --plot)
    if(command STREQUAL "check")
        set(option --report)
    endif()
    if(command STREQUAL "check" OR command STREQUAL "diff")
        list(APPEND arg_ARGS --trace-dir ${pages_dir}/${name}-traces)
    endif()
    if(NOT arg_MAX_BYTES)
        set(arg_MAX_BYTES 2000000)
    endif()
    json_string(name_json "${name}")
    json_string(page_json "${page}")
    json_list(command_json $<TARGET_FILE:simhost> ${arg_ARGS} ${option} ${page})
    json_list(match_json ${arg_MATCH})
    set(case "{\"name\": ${name_json}, \"page\": ${page_json}, \"exit\": ${arg_EXIT}, \"charts\": ${arg_CHARTS}, \"max_bytes\": ${arg_MAX_BYTES}, \"command\": ${command_json}, \"match\": ${match_json}}")
    set(page_cases ${page_cases} "${case}" PARENT_SCOPE)
endfunction()

set(scenarios_dir ${PROJECT_SOURCE_DIR}/tests/scenarios)
set(title "<title id=\"[^\"]+\">")

# A drive of three scenarios: a section each, the markers of the keys, the beacons and the
# failed expectations, a title on each chart.
page_case(drive-markers EXIT 1 CHARTS 23
    MATCH "<section class=\"run\"[^>]*>\n<h2[^>]*>[^<]*readme_example[.]scn</h2>"
          "<title>key_down 4 [(][^)]*readme_example[.]scn:8[)]"
          "<title>beacon 99 0 50 1 [(][^)]*beacons[.]scn:13[)]" ">99:1</text>"
          "<title>[^<]*failing[.]scn:7: expect reverser 0: got 1"
          "class=\"flag\"[^>]*>✗ [^<]*failing[.]scn:7</text>"
          "${title}Speed [(]km/h[)]</title>" "${title}Reverser [(]position[)]</title>"
          "${title}panel\\[22\\]</title>"
    ARGS drive ${scenarios_dir}/readme_example.scn ${scenarios_dir}/beacons.scn
         ${CMAKE_CURRENT_SOURCE_DIR}/failing.scn --plugin ${module} --quiet)
# A fault, where it happened, with its finding.
page_case(drive-fault EXIT 4 CHARTS 7
    MATCH "class=\"finding\">an exception escaped from Elapse"
          "class=\"flag\"[^>]*>✗ [^<]*Elapse</text>"
    ARGS drive ${CMAKE_CURRENT_SOURCE_DIR}/failing.scn --plugin $<TARGET_FILE:broken_throws>
         --quiet)
# A million frames in a page under 2 MB, and the spikes of one frame still in the charts.
page_case(drive-million-frames EXIT 0 CHARTS 7 MAX_BYTES 2000000
    MATCH "1,000,000 frames" "speed: 30 to 120 km/h" "driver: 0 to 8 notch"
    ARGS drive ${CMAKE_CURRENT_SOURCE_DIR}/spike.scn --plugin ${module} --quiet)
# The checks as a table, the frame times, and a fault's calls played again with its marker.
page_case(check-report EXIT 4 CHARTS 8
    MATCH "<th scope=\"row\" class=\"name\"><code>random</code></th><td class=\"num\">2</td><td class=\"bad\"><strong>FAIL</strong></td><td>crashed [(]SIGSEGV[)] in Elapse"
          "reproduce: <code>[^<]*--seed 46 " "${title}Time of one call, frame-time"
          "<h2[^>]*>the failing calls of random: [^<]*random[.]scn</h2>"
          "<title>horn 1 [(][^)]*random[.]scn:[0-9]+[)]</title>"
          "class=\"flag\"[^>]*>✗ crashed in Elapse</text>"
    ARGS check --plugin $<TARGET_FILE:broken_pattern> --only exports,random,frame-time
         --random-calls 20000 --seed 46 --timeout-ms 5000)
# Two checks each ended by a fault: two pictures on one page, each with ids of its own.
page_case(check-two-faults EXIT 4 CHARTS 2
    MATCH "<h2 id=\"f1s1-h\">the failing calls of first-call:SetSignal: "
          "<h2 id=\"f2s1-h\">the failing calls of dispose-between: "
    ARGS check --plugin $<TARGET_FILE:broken_crash> --only first-call:SetSignal,dispose-between)
# Two modules overlaid, the first divergence marked.
page_case(diff-plot EXIT 1 CHARTS 8
    MATCH "returned by A: 0 to 1 position" "returned by B: 0 to 1 position"
          "class=\"finding\">first divergence at call 10 [(]Elapse, frame 3; [^)]*diverge[.]scn:12[)]: reverser: A returned 0, B returned 1"
          "class=\"flag\"[^>]*>✗ diverged: reverser</text>"
    ARGS diff ${module} ${variant} ${CMAKE_CURRENT_SOURCE_DIR}/diverge.scn)

list(JOIN page_cases ",\n  " joined)
file(GENERATE OUTPUT ${pages_dir}/cases.json CONTENT "[\n  ${joined}\n]\n")
add_test(NAME simhost-pages
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/pages.py check ${pages_dir}/cases.json)
set_tests_properties(simhost-pages PROPERTIES TIMEOUT 300)

# Every command the READMEs show runs (those that need Chromium among them), is run by a stage of
# scripts/test, or is plainly a template.
add_test(NAME simhost-readme-commands COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_commands.sh
    ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
