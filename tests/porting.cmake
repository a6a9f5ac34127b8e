# The porting profile's own rules, one test source per family, built only
# with -DQUIRE_PORTING=ON; the rest of the suite runs unchanged in both.
if(QUIRE_PORTING)
  # The exact profile's module from the same sources, for the side-by-side test.
  add_library(quire_exact_twin MODULE ${PROJECT_SOURCE_DIR}/component/QUIRE.cpp
                                      ${PROJECT_SOURCE_DIR}/vevor/vevor.cpp)
  set_target_properties(quire_exact_twin PROPERTIES
    PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(quire_exact_twin PRIVATE ${PROJECT_SOURCE_DIR}/vevor)
  target_compile_definitions(quire_exact_twin PRIVATE QUIRE_PORTING_PROFILE=0)
  get_target_property(quire_module_options QUIRE COMPILE_OPTIONS)
  if(quire_module_options)
    target_compile_options(quire_exact_twin PRIVATE ${quire_module_options})
  endif()
  # Its calls to its own functions stay inside it, though the porting
  # module's same names come first in the test program's global scope.
  target_link_options(quire_exact_twin PRIVATE -Wl,-Bsymbolic)
  target_link_libraries(quire_exact_twin PRIVATE ${CMAKE_DL_LIBS})
  add_executable(quire_porting_tests
    ${CMAKE_CURRENT_LIST_DIR}/porting/test_convert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/porting/test_operators.cpp
    ${CMAKE_CURRENT_LIST_DIR}/porting/test_dates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/porting/test_differential.cpp)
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
    QUIRE_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    QUIRE_EXACT_MODULE_PATH="$<TARGET_FILE:quire_exact_twin>")
  gtest_discover_tests(quire_porting_tests DISCOVERY_TIMEOUT 60)

  # The two programs of examples/ported written for this profile, built for
  # Unicode (their _tmain is wmain) and with exceptions, since they catch the
  # _com_error of a refused conversion. Each runs against an empty registry
  # and its whole output is compared with the output its rules give.
  foreach(quire_porting_example porting_report porting_schedule)
    add_executable(${quire_porting_example}
      ${PROJECT_SOURCE_DIR}/examples/ported/${quire_porting_example}.cpp)
    target_compile_options(${quire_porting_example} PRIVATE -fexceptions)
    target_link_libraries(${quire_porting_example} PRIVATE QUIRE quire_wmain)
    add_test(NAME ${quire_porting_example}
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/porting/run_example.sh
        $<TARGET_FILE:${quire_porting_example}>
        ${PROJECT_SOURCE_DIR}/examples/ported/${quire_porting_example}_expected.txt)
    set_tests_properties(${quire_porting_example} PROPERTIES
      ENVIRONMENT "QUIRE_EMULATOR=${QUIRE_EMULATOR_WORDS}")
  endforeach()
endif()
