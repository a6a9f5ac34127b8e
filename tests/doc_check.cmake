# The checker of the documents' command blocks, on small documents of its own.
# The documents themselves are run by CI (tools/doc_check.py), since their
# blocks build the project.
find_program(QUIRE_PYTHON3 python3)
if(QUIRE_PYTHON3)
  add_test(NAME doc_check
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/doc_check/run.sh ${PROJECT_SOURCE_DIR}/tools/doc_check.py)
endif()
