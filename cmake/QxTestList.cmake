# cmake -D PROGRAM=... -D LIST_FILE=... -P QxTestList.cmake
# Writes the program's --gtest_list_tests to LIST_FILE (after each build of the program;
# cmake/QxTestPrograms.cmake). A program that cannot list its tests fails the build.
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  TIMEOUT 300
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()
file(WRITE "${LIST_FILE}.new" "${listing}")
file(RENAME "${LIST_FILE}.new" "${LIST_FILE}")
