# qm_layer(NAME FOLDERS f... DEPS d... [QT])
# One layer = one static library qm_NAME made from the sources directly in its folders, and
# one test executable test_NAME made from tests/NAME/*.cpp. In the thread-sanitizer build, test
# files ending in "_concurrency_test.cpp" build into test_NAME_concurrency, labelled "tsan".
# A layer with no sources yet is an interface target, so the layers above still link.
set(QM_TSAN_TESTS "" CACHE INTERNAL "")

function(qm_layer name)
  cmake_parse_arguments(L "QT" "" "FOLDERS;DEPS" ${ARGN})
  set(sources "")
  foreach(folder IN LISTS L_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h
         ${CMAKE_SOURCE_DIR}/${folder}/*.qrc)
    list(FILTER found EXCLUDE REGEX "/main\\.cpp$")
    list(APPEND sources ${found})
  endforeach()
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")

  set(target qm_${name})
  if(cpp_sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${L_DEPS} PRIVATE qm_warnings)
    if(L_QT)
      # Qt resource files (*.qrc) of the folder are compiled in.
      set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${L_DEPS})
  endif()

  set(test_dir ${CMAKE_SOURCE_DIR}/tests/${name})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${test_dir}/*.cpp)
  if(NOT tests)
    return()
  endif()
  if(L_QT)
    set(main qm_test_main_qt)
  else()
    set(main qm_test_main)
  endif()
  set(conc_tests ${tests})
  list(FILTER conc_tests INCLUDE REGEX "_concurrency_test\\.cpp$")

  if(NOT QM_TSAN_ONLY)
  add_executable(test_${name} ${tests})
  target_link_libraries(test_${name} PRIVATE ${target} ${main} qm_sim qm_warnings qm_test_options)
  if(L_QT)
    set_target_properties(test_${name} PROPERTIES AUTOMOC ON)
  endif()
  qm_add_suite_tests(test_${name} LABELS ${name})
  endif()
  # The concurrency tests run on their own only in the thread-sanitizer build; elsewhere they
  # are part of test_NAME above.
  if(conc_tests AND QM_SANITIZE STREQUAL "thread")
    add_executable(test_${name}_concurrency ${conc_tests})
    target_link_libraries(test_${name}_concurrency PRIVATE ${target} ${main} qm_sim qm_warnings
                          qm_test_options)
    qm_add_suite_tests(test_${name}_concurrency PREFIX "tsan." LABELS tsan)
    set(QM_TSAN_TESTS ${QM_TSAN_TESTS} test_${name}_concurrency CACHE INTERNAL "")
  endif()
endfunction()
