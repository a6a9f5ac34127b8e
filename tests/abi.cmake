# The module's exported symbols are pinned by abi/exports.txt: the check fails
# on any symbol more or less. Two altered copies of the list, one short of a
# name and one with a name too many, show that the check catches both.
set(QUIRE_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/abi/exports.txt)
set(QUIRE_CHECK_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/abi/check_exports.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUIRE_EXPORTS})

file(STRINGS ${QUIRE_EXPORTS} quire_exports)
list(POP_FRONT quire_exports quire_dropped)
list(JOIN quire_exports "\n" quire_short)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/abi/exports-short.txt "${quire_short}\n")
file(READ ${QUIRE_EXPORTS} quire_full)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/abi/exports-long.txt "${quire_full}_Z13not_exportedv\n")

add_test(NAME abi.exports COMMAND sh ${QUIRE_CHECK_EXPORTS} $<TARGET_FILE:QUIRE> ${QUIRE_EXPORTS})
# The altered lists must fail naming the very symbol that differs.
add_test(NAME abi.exports_check_names_unlisted_export
  COMMAND sh ${QUIRE_CHECK_EXPORTS} $<TARGET_FILE:QUIRE> ${CMAKE_CURRENT_BINARY_DIR}/abi/exports-short.txt)
add_test(NAME abi.exports_check_names_missing_export
  COMMAND sh ${QUIRE_CHECK_EXPORTS} $<TARGET_FILE:QUIRE> ${CMAKE_CURRENT_BINARY_DIR}/abi/exports-long.txt)
set_tests_properties(abi.exports abi.exports_check_names_unlisted_export
  abi.exports_check_names_missing_export PROPERTIES ENVIRONMENT "NM=${CMAKE_NM}")
set_tests_properties(abi.exports_check_names_unlisted_export PROPERTIES
  PASS_REGULAR_EXPRESSION "exported but not in [^\n]*:\n  \\+ ${quire_dropped}\n")
set_tests_properties(abi.exports_check_names_missing_export PROPERTIES
  PASS_REGULAR_EXPRESSION "not exported:\n  - _Z13not_exportedv\n")
