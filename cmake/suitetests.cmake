# Read by ctest: one test per GoogleTest suite of TEST_EXECUTABLE, each run
# in a process of its own. The sanitizer builds use it: their start-up
# (relocating the instrumented libraries) costs about a second a process.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  # Still a test, so the failure to list shows as a failure.
  add_test("${TEST_TARGET}.Listing" "${TEST_EXECUTABLE}" --gtest_list_tests)
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start at the first column and end their name with a dot.
  if(line MATCHES "^([^ #]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${suite}." "${TEST_EXECUTABLE}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}." PROPERTIES TIMEOUT 900)
  endif()
endforeach()
