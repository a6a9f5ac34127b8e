# QUIRE.so must resolve every symbol it uses from the libraries it names. The
# plain build links it with -Wl,--no-undefined; this test asks the loader, so
# that a sanitized build (which drops that flag) is checked too. A cross
# build asks the target's own loader (QUIRE_TARGET_LOADER, from the toolchain
# file) under the emulator. The class module with an unresolved symbol shows
# that the check catches one, and a file that is no module that the check
# fails when the loader cannot read what it is given.
set(QUIRE_CHECK_UNDEFINED ${CMAKE_CURRENT_LIST_DIR}/link/check_undefined.sh)
set(quire_loader)
if(CMAKE_CROSSCOMPILING)
  set(quire_loader "${QUIRE_TARGET_LOADER}" ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
add_test(NAME link.no_undefined
  COMMAND sh ${QUIRE_CHECK_UNDEFINED} $<TARGET_FILE:QUIRE> ${quire_loader})
add_test(NAME link.no_undefined_check_names_unresolved
  COMMAND sh ${QUIRE_CHECK_UNDEFINED} $<TARGET_FILE:fixture_unresolved> ${quire_loader})
set_tests_properties(link.no_undefined_check_names_unresolved PROPERTIES
  PASS_REGULAR_EXPRESSION "unresolved:\n  quire_symbol_nobody_defines\n")
add_test(NAME link.no_undefined_check_fails_on_what_it_cannot_read
  COMMAND sh ${QUIRE_CHECK_UNDEFINED} ${QUIRE_CHECK_UNDEFINED} ${quire_loader})
set_tests_properties(link.no_undefined_check_fails_on_what_it_cannot_read PROPERTIES
  PASS_REGULAR_EXPRESSION "^cannot read [^\n]*check_undefined.sh with the loader")
