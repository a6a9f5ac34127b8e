# Class modules for the activation tests: one source built once per behaviour,
# each a plain loadable module that knows the runtime only through vevor.h.
set(QUIRE_FIXTURE_KINDS NO_ENTRY ENTRY_FAILS S_FALSE NULL_FACTORY CREATE_FAILS CHECKING)
foreach(kind IN LISTS QUIRE_FIXTURE_KINDS)
  string(TOLOWER "fixture_${kind}" target)
  add_library(${target} MODULE ${CMAKE_CURRENT_LIST_DIR}/modules/class_module.cpp)
  target_compile_definitions(${target} PRIVATE FIXTURE_${kind})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/vevor
                                               ${CMAKE_CURRENT_LIST_DIR}/modules)
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  add_dependencies(quire_tests ${target})
  target_compile_definitions(quire_tests PRIVATE QUIRE_FIXTURE_${kind}="$<TARGET_FILE:${target}>")
endforeach()
target_include_directories(quire_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/modules)

# The tool tests run the built quire as a process.
if(TARGET quire)
  add_dependencies(quire_tests quire)
  target_compile_definitions(quire_tests PRIVATE QUIRE_TOOL_PATH="$<TARGET_FILE:quire>")
endif()
