# qx_test_program(target [OWN_PROCESS regex...] [ALONE regex...] [SHARDS regex count...]
#                 [SHUFFLE_SHARDS count] [COSTS regex seconds...])
# The CTest entries of a GoogleTest program. After each build the program's
# --gtest_list_tests goes to <target>_list.txt; CTest reads it when it starts
# (cmake/QxTestEntries.cmake) and runs:
#   <target>:<Suite>             one process per suite (--gtest_filter=Suite.*), label "suite";
#   <target>:<Suite>:<i>/<n>     a suite whose name matches a SHARDS regex, split into n
#                                processes by GoogleTest's sharding, label "suite";
#   <target>:<Suite>.<case>      a case whose "Suite.case" matches an OWN_PROCESS regex:
#                                a process of its own, left out of the others, label "case";
#   <target>:shuffle[:<i>/<n>]   the whole program (less the OWN_PROCESS cases and the
#                                ALONE suites) in random order, in SHUFFLE_SHARDS processes,
#                                label "shuffle": a test that leaves state behind makes a
#                                later one fail.
# A suite whose name matches an ALONE regex is a costly one that its own entries cover: it
# stays out of the whole-program shuffle (a second run of it there would double its time)
# and its own entries run its cases in random order instead.
# Every entry also has the label <target>. COSTS gives the seconds an entry takes (regex
# over the entry name less "<target>:"), so that a fresh tree starts the long entries
# first; later runs go by CTest's own record of the times.
set(QX_SHUFFLE_SEED 1 CACHE STRING
    "Seed of the shuffled whole-program runs (0: a new seed each run, printed by the run)")

function(qx_test_program target)
  cmake_parse_arguments(QX "" "SHUFFLE_SHARDS" "OWN_PROCESS;ALONE;SHARDS;COSTS" ${ARGN})
  if(NOT QX_SHUFFLE_SHARDS)
    set(QX_SHUFFLE_SHARDS 1)
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS "${base}_list.txt"
    COMMAND "${CMAKE_COMMAND}"
            -D "PROGRAM=$<TARGET_FILE:${target}>"
            -D "LIST_FILE=${base}_list.txt"
            -P "${PROJECT_SOURCE_DIR}/cmake/QxTestList.cmake"
    VERBATIM)
  # Bracket arguments keep the regexes as written.
  set(settings "")
  foreach(name IN ITEMS OWN_PROCESS ALONE SHARDS COSTS)
    set(items "")
    foreach(item IN LISTS QX_${name})
      string(APPEND items " [==[${item}]==]")
    endforeach()
    string(APPEND settings "set(QX_${name}${items})\n")
  endforeach()
  string(CONCAT content
    "set(QX_TARGET [==[${target}]==])\n"
    "set(QX_PROGRAM [==[$<TARGET_FILE:${target}>]==])\n"
    "set(QX_LIST_FILE [==[${base}_list.txt]==])\n"
    "set(QX_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "set(QX_SHUFFLE_SHARDS ${QX_SHUFFLE_SHARDS})\n"
    "set(QX_SHUFFLE_SEED [==[${QX_SHUFFLE_SEED}]==])\n"
    "${settings}"
    "include([==[${PROJECT_SOURCE_DIR}/cmake/QxTestEntries.cmake]==])\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
