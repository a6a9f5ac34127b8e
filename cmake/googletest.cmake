# GoogleTest from its sources, for a target whose own package is not
# installed: GTest::gtest and GTest::gtest_main as find_package names them.
# Built as Debian builds its package, with exceptions, and without the
# project's -Werror: its warnings are not the project's to fix. Sanitizer
# options stay, so that a sanitized build instruments it too.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
get_directory_property(quire_dir_options COMPILE_OPTIONS)
set(quire_gtest_options ${quire_dir_options})
list(REMOVE_ITEM quire_gtest_options -fno-exceptions -Werror)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${quire_gtest_options}")
add_subdirectory(${QUIRE_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${quire_dir_options}")
if(TARGET GTest::gtest AND TARGET GTest::gtest_main)
  set(GTest_FOUND ON)
endif()
