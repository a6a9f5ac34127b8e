# quire(1) as man shows it says what the tool's help says: the general help
# and every listed command's help appear in the rendered page line for line,
# at the page's indent. The tool runs from a copy outside its build folder,
# as installed.
#   cmake -DMAN_PAGE=<quire.1> -DQUIRE_TOOL=<built quire> -DWORK=<dir>
#         [-DQUIRE_EMULATOR=<words that run the tool in a cross build>] -P check.cmake
# Exits 77 (skipped) without groff.
find_program(GROFF groff)
if(NOT GROFF)
  message("groff not found: the page is not rendered")
  cmake_language(EXIT 77)
endif()
file(REMOVE_RECURSE ${WORK})
file(COPY ${QUIRE_TOOL} DESTINATION ${WORK})
get_filename_component(tool_name ${QUIRE_TOOL} NAME)
separate_arguments(emulator UNIX_COMMAND "${QUIRE_EMULATOR}")

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${GROFF} -man -Tutf8 -P-cbou ${MAN_PAGE}
  OUTPUT_VARIABLE rendered RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff exited ${status}")
endif()

set(failed OFF)
function(expect_on_page)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=REGISTRY ${emulator} ${WORK}/${tool_name} help ${ARGN}
    OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR text STREQUAL "")
    message(SEND_ERROR "quire help ${ARGN} exited ${status}")
    return()
  endif()
  # Each non-empty line at the page's indent of 7 columns.
  string(REPLACE "\n" "\n       " indented "       ${text}")
  string(REPLACE "\n       \n" "\n\n" indented "${indented}")
  string(REPLACE "\n       \n" "\n\n" indented "${indented}")
  string(REGEX REPLACE "\n       $" "\n" indented "${indented}")
  string(FIND "${rendered}" "${indented}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the page lacks `quire help ${ARGN}`:\n${indented}\n---- page:\n${rendered}")
  endif()
  set(general "${text}" PARENT_SCOPE)
endfunction()

expect_on_page()
string(REGEX MATCHALL "\n  quire [a-z]+" listed "${general}")
if(listed STREQUAL "")
  message(SEND_ERROR "quire help lists no command")
endif()
foreach(line IN LISTS listed)
  string(REGEX REPLACE "\n  quire " "" name "${line}")
  expect_on_page(${name})
endforeach()
file(REMOVE_RECURSE ${WORK})
