# quire(1) as man renders it holds the installed tool's help, every command's.
add_test(NAME man_page.says_what_help_says
  COMMAND ${CMAKE_COMMAND} -DMAN_PAGE=${QUIRE_MAN_PAGE} -DQUIRE_TOOL=$<TARGET_FILE:quire>
          -DQUIRE_EMULATOR=${QUIRE_EMULATOR_WORDS}
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/man_page -P ${CMAKE_CURRENT_LIST_DIR}/man_page/check.cmake)
set_tests_properties(man_page.says_what_help_says PROPERTIES SKIP_RETURN_CODE 77)
