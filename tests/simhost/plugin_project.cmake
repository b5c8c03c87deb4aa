# simhost for a plug-in project of any other team: the installed package used by a project with
# two modules, drive's JUnit read by a reader other than ours, and the drive's memory.

add_test(NAME simhost-plugin-project COMMAND ${CMAKE_COMMAND}
    -DBUILD_TREE=${PROJECT_BINARY_DIR} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/plugin_project
    -DOUTCOMES=${CMAKE_CURRENT_SOURCE_DIR}/helper_outcomes
    -DWORK=${CMAKE_CURRENT_BINARY_DIR}/plugin-project "-DGENERATOR=${CMAKE_GENERATOR}"
    -DSYSTEM=${CMAKE_SYSTEM_NAME} "-DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/plugin_project_run.cmake)
# It installs this tree, as the other package test does: never both at once. The external project
# checks the slow broken module, whose other tests look for its processes left running under Wine.
set_tests_properties(simhost-plugin-project PROPERTIES RESOURCE_LOCK simhost-install)
set_tests_properties(simhost-external-project PROPERTIES RESOURCE_LOCK "simhost-install;broken_slow")

# drive --report x.xml: JUnit, each expect line a case, read back by python3-junitparser.
add_test(NAME drive-junit-read-back COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/drive_junit.sh
    $<TARGET_FILE:simhost> ${module} ${CMAKE_CURRENT_SOURCE_DIR}/failing.scn ${readme_drive}
    ${CMAKE_CURRENT_BINARY_DIR}/drive-junit)
set_tests_properties(drive-junit-read-back PROPERTIES
    ENVIRONMENT "SIMHOST_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
ats_expect_simhost(drive-report-unknown-extension EXIT 2
    MATCH "--report drive.log: the name says no format; end it in .txt, .csv, .json, .xml \\(JUnit\\)"
          " or .html, .htm \\(the page of --plot\\), or give --format"
    ARGS drive ${module} ${CMAKE_CURRENT_SOURCE_DIR}/failing.scn --report drive.log)

# An installed simhost has no module of its own; the module may come first.
ats_expect_simhost(drive-no-module EXIT 2
    MATCH "^simhost: no module: give --plugin PATH \\(or as the first argument\\)\r?\n$"
    ARGS drive ${CMAKE_CURRENT_SOURCE_DIR}/failing.scn)
ats_expect_simhost(check-no-module EXIT 2 MATCH "no module: give --plugin PATH" ARGS check)
ats_expect_simhost(drive-module-first EXIT 1 MATCH "failing.scn:5: expect reverser 1: got 0"
    ARGS drive ${module} ${CMAKE_CURRENT_SOURCE_DIR}/failing.scn)
ats_expect_simhost(check-module-first EXIT 0 MATCH "PASS  version" ARGS check ${module} --only version)
# What is at the module's path, each said apart.
foreach(case "missing;${CMAKE_CURRENT_BINARY_DIR}/no-such-module;there is no such file"
        "folder;${CMAKE_CURRENT_BINARY_DIR};a folder, not a module"
        "text;${CMAKE_CURRENT_SOURCE_DIR}/failing.scn;not a (module|Windows module)")
    list(POP_FRONT case name path said)
    ats_expect_simhost(module-path-${name} EXIT 3 MATCH "FAIL  exports: cannot load [^\n]*: ${said}"
        ARGS check --plugin ${path} --only exports)
endforeach()

# Every element the module writes, in the CSV and the JSON, whichever it writes first.
ats_expect_simhost(drive-csv-every-element EXIT 0
    MATCH "(^|\n)scenario,time_ms,speed,driver_power,driver_brake,driver_reverser,power,brake,reverser,const_speed,panel\\[0\\],panel\\[1\\],panel\\[7\\],sound\\[3\\],changed,events,failed\r?\n[^\n]*,10,0,36,0,0,"
    ARGS drive ${sample} ${sample_scn} --csv)
ats_expect_simhost(drive-json-every-element EXIT 0
    MATCH "\"columns\": \\[\n +\"panel\\[0\\]\",\n +\"panel\\[1\\]\",\n +\"panel\\[7\\]\",\n +\"sound\\[3\\]\"\n +\\]"
          "\"elements\":{\"panel\\[0\\]\":20,\"panel\\[1\\]\":440,\"panel\\[7\\]\":36,\"sound\\[3\\]\":1}"
    ARGS drive ${sample} ${sample_scn} --format json)
ats_expect_simhost(golden-tolerance-per-column EXIT 0
    MATCH "the drive matches [^\n]*readme_example_near.csv; reals within 1e-06 \\(speed\\)"
    ARGS drive ${module} ${readme_drive} --golden ${golden}/readme_example_near.csv
         --tolerance 1e-9 --tolerance speed=1e-6)
ats_expect_simhost(golden-tolerance-of-no-real EXIT 2
    MATCH "--tolerance: expected a number of 0 or more, or COLUMN=number for a column of reals"
    ARGS drive ${module} ${readme_drive} --golden ${golden}/readme_example_near.csv
         --tolerance reverser=1)

# A drive as long as any: its memory stays that of a window of frames (the figures for 10^4 to
# 10^7 frames are scripts/test native's). 10^6 frames in CSV, spooled and written at the end.
# The sanitizers' own memory would be measured too: natively, unsanitised, only.
if(NOT WIN32 AND NOT ATS_SANITIZE)
    add_test(NAME drive-constant-memory COMMAND python3
        ${PROJECT_SOURCE_DIR}/tests/perf/drive_memory.py $<TARGET_FILE:simhost> ${module}
        --frames 1000000 --limit-mb 50)
    # The same for the commands that replay a long trace: diff and golden compare of 10^6 frames,
    # a shrink of a fault after them, and a 600,000-frame recording past the size a scenario once
    # had to stay under, driven and shrunk.
    add_test(NAME replay-bounded-memory COMMAND python3
        ${PROJECT_SOURCE_DIR}/tests/perf/replay_memory.py $<TARGET_FILE:simhost> ${module}
        $<TARGET_FILE:broken_fragile> --limit-mb 60)
endif()

# The manual's section on the interface and the header say the same, in the same words.
add_test(NAME simhost-contract-docs COMMAND ${CMAKE_COMMAND}
    -DHEADER=${PROJECT_SOURCE_DIR}/interface/host_records.hpp
    -DMANUAL=${PROJECT_SOURCE_DIR}/tools/simhost/README.md
    -P ${CMAKE_CURRENT_SOURCE_DIR}/contract_docs.cmake)

# The package's example modules, built here too (as the lint reads them), pass every check at the
# default level, as the manual says.
foreach(language c cpp)
    add_library(example_${language} MODULE
        ${PROJECT_SOURCE_DIR}/tools/simhost/cmake/examples/example_module.${language})
    target_link_libraries(example_${language} PRIVATE simhost::plugin_interface ats_runtime)
    set_target_properties(example_${language} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
    ats_expect_simhost(example-${language}-checks EXIT 0 MATCH "PASS  reload: [0-9,]+ results alike"
        "(^|\n)[0-9]+ passed, 0 failed, 0 skipped\n" REJECT "WARN|FAIL|SKIP  [a-z]"
        ARGS check $<TARGET_FILE:example_${language}> -j 2)
endforeach()

# A 32-bit DLL linked with the package's .def file rather than --kill-at exports the plain names
# a host resolves: the example module built so, whose exports check finds all sixteen.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_library(example_def MODULE ${PROJECT_SOURCE_DIR}/tools/simhost/cmake/examples/example_module.c
        ${ATS_EXPORT_LISTS}/host_exports.def)
    target_include_directories(example_def PRIVATE ${CMAKE_BINARY_DIR}/tools/simhost/include)
    target_compile_definitions(example_def PRIVATE ATS_BUILDING_MODULE)
    target_link_libraries(example_def PRIVATE ats_runtime)
    target_link_options(example_def PRIVATE -Wl,--enable-stdcall-fixup)
    set_target_properties(example_def PROPERTIES PREFIX "")
    ats_expect_simhost(example-def-exports EXIT 0 MATCH "PASS  exports"
        ARGS check $<TARGET_FILE:example_def> --only exports)
endif()

# The plug-in project's modules built here too (as the lint reads them): each matches its golden
# drives, as the project's own ctest run has them do against the installed package.
foreach(language c cpp)
    add_library(guard_${language} MODULE plugin_project/guard.${language})
    target_link_libraries(guard_${language} PRIVATE simhost::plugin_interface ats_runtime)
    set_target_properties(guard_${language} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
    foreach(drive overspeed cruise)
        set(path ${CMAKE_CURRENT_SOURCE_DIR}/plugin_project/drives/${drive})
        ats_expect_simhost(guard-${language}-golden-${drive} EXIT 0 MATCH "the drive matches"
            ARGS drive $<TARGET_FILE:guard_${language}> ${path}.scn --golden ${path}.csv --quiet)
    endforeach()
endforeach()

# --show panel:30,31: a bare number is another element of the array before it.
ats_expect_simhost(drive-show-elements-of-one-array EXIT 0
    MATCH "${head} +p0 +p1 +s3 \\| events\n[^\n]*\\| +10 +0 +0 \\| load"
    ARGS drive ${sample} ${sample_scn} --show panel:0,1,sound:3)
