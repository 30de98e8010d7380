# qm_add_suite_tests(TARGET [PREFIX p] [LABELS l...] [TIMEOUT s])
# Registers one CTest test per GoogleTest suite of TARGET (`--gtest_filter=Suite.*`), listed
# from the built executable each time ctest runs. A test process costs about a second of
# start-up in the sanitizer builds (loading the executable, the sanitizers' set-up, the
# offscreen platform), so one process per suite instead of one per test case saves most of
# the test run's time, while the suites still run in parallel. A suite whose cases are all
# disabled is left out; an executable that cannot list its tests gives one failing test.
function(qm_add_suite_tests target)
  cmake_parse_arguments(S "" "PREFIX;TIMEOUT" "LABELS" ${ARGN})
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 900)
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(template [==[
set(exe "$<TARGET_FILE:@target@>")
set(prefix "@S_PREFIX@")
set(properties LABELS "@S_LABELS@" TIMEOUT @S_TIMEOUT@
               WORKING_DIRECTORY "@CMAKE_CURRENT_BINARY_DIR@"
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
execute_process(COMMAND "@CMAKE_COMMAND@" -E env QT_QPA_PLATFORM=offscreen
                        "${exe}" --gtest_list_tests
                WORKING_DIRECTORY "@CMAKE_CURRENT_BINARY_DIR@"
                TIMEOUT 120 RESULT_VARIABLE listed OUTPUT_VARIABLE listing ERROR_QUIET)
if(NOT listed EQUAL 0)
  add_test("${prefix}@target@.cannot-list-its-tests" "${exe}" --gtest_list_tests)
  set_tests_properties("${prefix}@target@.cannot-list-its-tests" PROPERTIES ${properties})
  return()
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(enabled FALSE)
foreach(line IN LISTS lines ITEMS "<end>")
  if(line MATCHES "^ ")
    string(STRIP "${line}" case)
    if(NOT case MATCHES "^DISABLED_")
      set(enabled TRUE)
    endif()
    continue()
  endif()
  if(NOT suite STREQUAL "" AND enabled AND NOT suite MATCHES "^DISABLED_")
    add_test("${prefix}${suite}" "${exe}" "--gtest_filter=${suite}.*")
    set_tests_properties("${prefix}${suite}" PROPERTIES ${properties})
  endif()
  # A suite line: "Name." or "Instance/Name.  # TypeParam = ...".
  string(REGEX REPLACE "\\.( .*)?$" "" suite "${line}")
  set(enabled FALSE)
endforeach()
]==])
  string(CONFIGURE "${template}" content @ONLY)
  file(GENERATE OUTPUT "${script}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
