# vevor.h refuses a C compiler and a target that is not LP64 with a 4-byte
# wchar_t in one line of its own: the compiler the build uses, run as a host
# would include the header.
add_test(NAME header_gate.one_clear_line
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/header_gate/check.sh ${CMAKE_CXX_COMPILER}
          ${PROJECT_SOURCE_DIR}/vevor ${PROJECT_BINARY_DIR}/include)
