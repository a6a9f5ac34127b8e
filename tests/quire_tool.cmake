# Class modules and definitions for the tool tests: one whose object echoes
# its arguments (or crashes on request), and two that load lazily but call a
# function nobody defines, one of C linkage and one of C++ linkage.
add_library(fixture_echo MODULE ${CMAKE_CURRENT_LIST_DIR}/modules/echo_module.cpp)
target_link_libraries(fixture_echo PRIVATE QUIRE)
add_library(fixture_lazy_unresolved MODULE
            ${CMAKE_CURRENT_LIST_DIR}/modules/lazy_unresolved_module.cpp)
add_library(fixture_lazy_mangled MODULE
            ${CMAKE_CURRENT_LIST_DIR}/modules/lazy_unresolved_module.cpp)
target_compile_definitions(fixture_lazy_mangled PRIVATE FIXTURE_MANGLED)
foreach(target fixture_lazy_unresolved fixture_lazy_mangled)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/vevor)
endforeach()
foreach(target fixture_echo fixture_lazy_unresolved fixture_lazy_mangled)
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  add_dependencies(quire_tests ${target})
endforeach()
target_compile_definitions(quire_tests PRIVATE
  QUIRE_FIXTURE_ECHO="$<TARGET_FILE:fixture_echo>"
  QUIRE_FIXTURE_LAZY_UNRESOLVED="$<TARGET_FILE:fixture_lazy_unresolved>"
  QUIRE_FIXTURE_LAZY_MANGLED="$<TARGET_FILE:fixture_lazy_mangled>"
  QUIRE_PACKAGE_VERSION="${PROJECT_VERSION}")
target_include_directories(quire_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools)
