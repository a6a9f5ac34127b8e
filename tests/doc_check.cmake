# The documents: the checker of their command blocks, on small documents of
# its own (CI runs the README and the porting guide with tools/doc_check.py,
# since their blocks build the project), and the README's table of presets
# against CMakePresets.json.
find_program(QUIRE_PYTHON3 python3)
if(QUIRE_PYTHON3)
  add_test(NAME doc_check
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/doc_check/run.sh ${PROJECT_SOURCE_DIR}/tools/doc_check.py)
  add_test(NAME presets_table
    COMMAND ${QUIRE_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/doc_check/presets_test.py ${PROJECT_SOURCE_DIR})
endif()
