# The thread stress test as a program of its own; tests/threads/run_tsan.sh
# builds and runs it from the tsan preset.
find_package(Threads REQUIRED)
add_executable(quire_threads ${CMAKE_CURRENT_LIST_DIR}/threads/stress.cpp)
target_include_directories(quire_threads PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quire_threads PRIVATE QUIRE GTest::gtest GTest::gtest_main Threads::Threads)
target_compile_definitions(quire_threads PRIVATE QUIRE_MODULE_PATH="$<TARGET_FILE:QUIRE>")
add_test(NAME quire_threads COMMAND quire_threads)
