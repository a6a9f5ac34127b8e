# vevor.h refuses a C compiler and a target that is not LP64 with a 4-byte
# wchar_t in one line of its own: the compiler the build uses, run as a host
# would include the header.
add_test(NAME header_gate.one_clear_line
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/header_gate/check.sh ${CMAKE_CXX_COMPILER}
          ${PROJECT_SOURCE_DIR}/vevor ${PROJECT_BINARY_DIR}/include)
# clang names its target in a flag of its own.
if(CMAKE_CXX_COMPILER_TARGET)
  set_tests_properties(header_gate.one_clear_line PROPERTIES
    ENVIRONMENT "CXX_TARGET=--target=${CMAKE_CXX_COMPILER_TARGET}")
endif()
