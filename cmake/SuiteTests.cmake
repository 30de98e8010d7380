# qm_add_suite_tests(TARGET [PREFIX p] [LABELS l...] [TIMEOUT s])
# Registers TARGET's GoogleTest cases with CTest, listed from the built executable each time
# ctest runs. A test process costs from a third of a second to a second of start-up in the
# sanitizer builds (loading the executable, the sanitizers' set-up, the offscreen platform),
# which was most of their test run when every suite had its own. So:
# - QM_TEST_SHARD_CASES 0 (the dev build): one CTest test per suite (`--gtest_filter=Suite.*`,
#   `ctest -R Suite` runs one);
# - QM_TEST_SHARD_CASES n (the sanitizer builds): the executable's enabled cases split by
#   GoogleTest's own sharding into parts of about n cases, one CTest test each
#   ("test_app.part-3-of-9"); a failing part's output names the failing cases. A test must
#   not depend on what the cases before it in the process left behind.
# - ONE_TEST_PER_CASE (either build): one CTest test per case ("Suite.Case"), for executables
#   whose cases mostly wait in real time (the simulated bench's runs), so that ctest -j runs
#   them side by side rather than one after another in a process.
# Disabled cases are left out; an executable that cannot list its tests gives one failing test.
set(QM_TEST_SHARD_CASES 0 CACHE STRING
    "Cases per CTest test (GoogleTest sharding); 0 gives one CTest test per suite")

function(qm_add_suite_tests target)
  cmake_parse_arguments(S "ONE_TEST_PER_CASE" "PREFIX;TIMEOUT" "LABELS" ${ARGN})
  set(shard_cases ${QM_TEST_SHARD_CASES})
  if(S_ONE_TEST_PER_CASE)
    set(shard_cases -1)
  endif()
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 900)
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(template [==[
set(exe "$<TARGET_FILE:@target@>")
set(prefix "@S_PREFIX@")
set(shard_cases @shard_cases@)
set(properties LABELS "@S_LABELS@" TIMEOUT @S_TIMEOUT@
               WORKING_DIRECTORY "@CMAKE_CURRENT_BINARY_DIR@")
execute_process(COMMAND "@CMAKE_COMMAND@" -E env QT_QPA_PLATFORM=offscreen
                        "${exe}" --gtest_list_tests
                WORKING_DIRECTORY "@CMAKE_CURRENT_BINARY_DIR@"
                TIMEOUT 120 RESULT_VARIABLE listed OUTPUT_VARIABLE listing ERROR_QUIET)
if(NOT listed EQUAL 0)
  add_test("${prefix}@target@.cannot-list-its-tests" "${exe}" --gtest_list_tests)
  set_tests_properties("${prefix}@target@.cannot-list-its-tests" PROPERTIES ${properties}
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  return()
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(suite_enabled FALSE)
set(suites "")
set(case_names "")
set(cases 0)
foreach(line IN LISTS lines ITEMS "<end>")
  if(line MATCHES "^ ")
    # A case line: "  Name" or "  Name/Param  # GetParam() = ...".
    string(REGEX REPLACE "#.*$" "" case "${line}")
    string(STRIP "${case}" case)
    if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
      set(suite_enabled TRUE)
      math(EXPR cases "${cases} + 1")
      list(APPEND case_names "${suite}.${case}")
    endif()
    continue()
  endif()
  if(NOT suite STREQUAL "" AND suite_enabled)
    list(APPEND suites "${suite}")
  endif()
  # A suite line: "Name." or "Instance/Name.  # TypeParam = ...".
  string(REGEX REPLACE "\\.( .*)?$" "" suite "${line}")
  set(suite_enabled FALSE)
endforeach()
if(shard_cases LESS 0)
  foreach(case IN LISTS case_names)
    add_test("${prefix}${case}" "${exe}" "--gtest_filter=${case}")
    set_tests_properties("${prefix}${case}" PROPERTIES ${properties}
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
elseif(shard_cases GREATER 0)
  math(EXPR parts "(${cases} + ${shard_cases} - 1) / ${shard_cases}")
  if(parts EQUAL 0)
    return()  # every case disabled: nothing to run
  endif()
  foreach(index RANGE 1 ${parts})
    math(EXPR shard "${index} - 1")
    set(name "${prefix}@target@.part-${index}-of-${parts}")
    add_test("${name}" "${exe}")
    set_tests_properties("${name}" PROPERTIES ${properties} ENVIRONMENT
        "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${parts};GTEST_SHARD_INDEX=${shard}")
  endforeach()
else()
  foreach(suite IN LISTS suites)
    add_test("${prefix}${suite}" "${exe}" "--gtest_filter=${suite}.*")
    set_tests_properties("${prefix}${suite}" PROPERTIES ${properties}
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endif()
]==])
  string(CONFIGURE "${template}" content @ONLY)
  file(GENERATE OUTPUT "${script}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
