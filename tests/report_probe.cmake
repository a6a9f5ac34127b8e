# A separate host process that triggers reports on a stdout of its own, since
# the test program's stdout is already byte-oriented by the test runner.
add_executable(report_probe ${CMAKE_CURRENT_SOURCE_DIR}/report_probe.cpp)
target_link_libraries(report_probe PRIVATE QUIRE)
add_dependencies(quire_tests report_probe)
target_compile_definitions(quire_tests PRIVATE QUIRE_REPORT_PROBE="$<TARGET_FILE:report_probe>")

# A host program for `quire trace`, with debug information so the trace can
# name its source lines.
add_executable(trace_probe ${CMAKE_CURRENT_SOURCE_DIR}/trace_probe.cpp)
target_link_libraries(trace_probe PRIVATE QUIRE)
target_compile_options(trace_probe PRIVATE -g)
add_dependencies(quire_tests trace_probe)
target_compile_definitions(quire_tests PRIVATE QUIRE_TRACE_PROBE="$<TARGET_FILE:trace_probe>")
target_compile_definitions(quire_tests PRIVATE
  QUIRE_TRACE_PROBE_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/trace_probe.cpp")
