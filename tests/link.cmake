# QUIRE.so must resolve every symbol it uses from the libraries it names. The
# plain build links it with -Wl,--no-undefined; this test asks the loader, so
# that a sanitized build (which drops that flag) is checked too. The class
# module with an unresolved symbol shows that the check catches one.
set(QUIRE_CHECK_UNDEFINED ${CMAKE_CURRENT_LIST_DIR}/link/check_undefined.sh)
add_test(NAME link.no_undefined COMMAND sh ${QUIRE_CHECK_UNDEFINED} $<TARGET_FILE:QUIRE>)
add_test(NAME link.no_undefined_check_names_unresolved
  COMMAND sh ${QUIRE_CHECK_UNDEFINED} $<TARGET_FILE:fixture_unresolved>)
set_tests_properties(link.no_undefined_check_names_unresolved PROPERTIES
  PASS_REGULAR_EXPRESSION "unresolved:\n  quire_symbol_nobody_defines\n")
