# The UTF-8 conversions choose their SSSE3 kernels at run time; an x86-64
# without SSSE3 takes the SSE2 paths, which a machine that has it never runs.
# So the whole suite runs once more on an emulated CPU that lacks SSSE3 (the
# plain and coverage builds; the sanitizers' shadow memory does not suit the
# emulator). QUIRE_EXPECT_NO_SSSE3 makes the suite check that it really lacks it.
if(NOT QUIRE_SANITIZED)
  find_program(QUIRE_QEMU qemu-x86_64)
  if(QUIRE_QEMU)
    add_test(NAME quire_tests_without_ssse3
             COMMAND ${QUIRE_QEMU} -cpu qemu64 $<TARGET_FILE:quire_tests>)
    set_tests_properties(quire_tests_without_ssse3 PROPERTIES
                         ENVIRONMENT QUIRE_EXPECT_NO_SSSE3=1 TIMEOUT 600)
  else()
    message(STATUS "qemu-x86_64 not found: the suite will not run without SSSE3")
  endif()
endif()
