# The porting profile's own rules, one test source per family, built only
# with -DQUIRE_PORTING=ON; the rest of the suite runs unchanged in both.
if(QUIRE_PORTING)
  add_executable(quire_porting_tests
    ${CMAKE_CURRENT_LIST_DIR}/porting/test_convert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/porting/test_operators.cpp
    ${CMAKE_CURRENT_LIST_DIR}/porting/test_dates.cpp)
  target_include_directories(quire_porting_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                                                         ${CMAKE_CURRENT_LIST_DIR}/modules)
  # The class module that checks its class id, from activation.cmake.
  add_dependencies(quire_porting_tests fixture_checking)
  target_compile_definitions(quire_porting_tests PRIVATE
    QUIRE_FIXTURE_CHECKING="$<TARGET_FILE:fixture_checking>")
  target_link_libraries(quire_porting_tests PRIVATE QUIRE GTest::gtest GTest::gtest_main
    ${CMAKE_DL_LIBS})
  target_compile_definitions(quire_porting_tests PRIVATE
    QUIRE_MODULE_PATH="$<TARGET_FILE:QUIRE>"
    QUIRE_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(quire_porting_tests DISCOVERY_TIMEOUT 60)
endif()
