# The allocation-failure sweep: its own program, since it replaces the heap
# functions for the whole process. Under a sanitizer, which brings its own
# allocator, the program sees it and skips.
add_executable(quire_faults ${CMAKE_CURRENT_LIST_DIR}/faults/faults.cpp)
target_include_directories(quire_faults PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quire_faults PRIVATE QUIRE GTest::gtest GTest::gtest_main)
add_test(NAME quire_faults COMMAND quire_faults)
set_tests_properties(quire_faults PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
