# The ported host and class module of examples/ported, built against the build
# tree (in the sanitizer builds too) and run against a registry of their own.
# tools/package_check.sh builds and runs the same sources from an install.
set(QUIRE_PORTED_DIR ${PROJECT_SOURCE_DIR}/examples/ported)
add_executable(ported_host ${QUIRE_PORTED_DIR}/host.cpp)
target_link_libraries(ported_host PRIVATE QUIRE)
add_library(ported_calculator MODULE ${QUIRE_PORTED_DIR}/calculator.cpp)
set_target_properties(ported_calculator PROPERTIES
  PREFIX ""
  OUTPUT_NAME Calculator
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(ported_calculator PRIVATE QUIRE)
if(NOT QUIRE_SANITIZED)
  target_link_options(ported_calculator PRIVATE -Wl,--no-undefined)
endif()
# The same host under each profile: the porting profile answers what the
# exact one reports, and the two expected outputs show the difference.
if(QUIRE_PORTING)
  set(QUIRE_PORTED_EXPECTED ${QUIRE_PORTED_DIR}/expected_output_porting.txt)
else()
  set(QUIRE_PORTED_EXPECTED ${QUIRE_PORTED_DIR}/expected_output.txt)
endif()
add_test(NAME ported_examples
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/ported/run.sh $<TARGET_FILE:ported_host>
    $<TARGET_FILE:ported_calculator> $<TARGET_FILE:QUIRE> ${QUIRE_PORTED_EXPECTED})
set_tests_properties(ported_examples PROPERTIES ENVIRONMENT "QUIRE_EMULATOR=${QUIRE_EMULATOR_WORDS}")

# The ported report is built for Unicode: its _tmain is wmain, which
# quire_wmain's main calls with the arguments made wide. It catches the
# _com_error of a refused conversion, so it is built with exceptions.
add_executable(ported_report ${QUIRE_PORTED_DIR}/report.cpp)
target_compile_options(ported_report PRIVATE -fexceptions)
target_link_libraries(ported_report PRIVATE QUIRE quire_wmain)
# It checks the exact profile's refusal of (double) of a VT_I4, so it runs
# there; the porting profile has its own report and schedule programs.
if(NOT QUIRE_PORTING)
add_test(NAME ported_report
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/ported/run_report.sh $<TARGET_FILE:ported_report>
    $<TARGET_FILE:QUIRE> ${QUIRE_PORTED_DIR}/report_expected.txt)
set_tests_properties(ported_report PROPERTIES ENVIRONMENT "QUIRE_EMULATOR=${QUIRE_EMULATOR_WORDS}")
endif()
