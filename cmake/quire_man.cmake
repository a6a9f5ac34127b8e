# quire(1) from the built tool's own help: `quire help` and `quire help
# COMMAND` for every command it lists, each kept line for line (no-fill), so
# the page says exactly what the tool says. The tool runs from a copy outside
# its build folder, where it speaks as installed (no build-tree registry).
#   cmake -DQUIRE_TOOL=<built quire> -DOUT=<quire.1> -DVERSION=<x.y.z>
#         [-DQUIRE_EMULATOR=<words that run the tool in a cross build>] -P quire_man.cmake
# Any failure of the tool stops the build: a page without the text is wrong.
foreach(var QUIRE_TOOL OUT VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "quire_man.cmake needs -D${var}=...")
  endif()
endforeach()

get_filename_component(out_dir ${OUT} DIRECTORY)
set(tool_dir ${out_dir}/tool)
file(REMOVE_RECURSE ${tool_dir})
file(COPY ${QUIRE_TOOL} DESTINATION ${tool_dir})
get_filename_component(tool_name ${QUIRE_TOOL} NAME)
set(tool ${tool_dir}/${tool_name})
separate_arguments(emulator UNIX_COMMAND "${QUIRE_EMULATOR}")

function(help_text out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=REGISTRY ${emulator} ${tool} help ${ARGN}
    OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "quire help ${ARGN} exited ${status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# roff: a backslash is \e, every '-' is \- (an option copied from the page
# must stay ASCII), and a line may not start a request with '.' or '\''.
function(roff_block out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

help_text(general)
# The commands are the ones the general help lists: "  quire NAME ...".
string(REGEX MATCHALL "\n  quire [a-z]+" listed "${general}")
string(CONCAT page ".TH QUIRE 1 \"\" \"quire ${VERSION}\" \"User Commands\"\n"
                    ".SH NAME\nquire \\- the command\\-line host of QUIRE.so\n"
                    ".SH DESCRIPTION\n")
roff_block(block "${general}")
string(APPEND page "${block}.SH COMMANDS\n")
foreach(line IN LISTS listed)
  string(REGEX REPLACE "\n  quire " "" name "${line}")
  help_text(text ${name})
  roff_block(block "${text}")
  string(APPEND page ".SS ${name}\n${block}")
endforeach()
file(WRITE ${OUT}.tmp "${page}")
file(RENAME ${OUT}.tmp ${OUT})
file(REMOVE_RECURSE ${tool_dir})
