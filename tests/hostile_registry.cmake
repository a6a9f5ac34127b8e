# A class module with an unresolved symbol for the hostile registry tests.
add_library(fixture_unresolved MODULE ${CMAKE_CURRENT_LIST_DIR}/modules/unresolved_module.cpp)
target_include_directories(fixture_unresolved PRIVATE ${PROJECT_SOURCE_DIR}/vevor)
set_target_properties(fixture_unresolved PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
add_dependencies(quire_tests fixture_unresolved)
target_compile_definitions(quire_tests PRIVATE
  QUIRE_FIXTURE_UNRESOLVED="$<TARGET_FILE:fixture_unresolved>")
