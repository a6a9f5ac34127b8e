# The UTF-8 conversions choose their kernels at run time: AVX-512, else AVX2,
# else SSSE3, else SSE2. The whole suite runs again on emulated CPUs that lack
# AVX-512 (Haswell: AVX2 the best), AVX2 (Nehalem: SSSE3 only) and SSSE3
# (qemu64: SSE2 only), in the plain and coverage builds, so each path is the
# chosen one in some run whatever this machine has; the sanitizers' shadow
# memory does not suit the emulator, and the emulator runs no AVX-512, whose
# kernels the suite tests on the machine's own CPU. QUIRE_EXPECT_CPU makes the
# suite check that the CPU it runs on is the one named.
# Only an x86-64 build with those kernels chooses among them.
if(NOT QUIRE_SANITIZED AND QUIRE_SIMD)
  find_program(QUIRE_QEMU qemu-x86_64)
  if(QUIRE_QEMU)
    foreach(cpu IN ITEMS "qemu64;sse2" "Nehalem;ssse3" "Haswell;avx2")
      list(GET cpu 0 model)
      list(GET cpu 1 best)
      add_test(NAME quire_tests_on_${best}_only
               COMMAND ${QUIRE_QEMU} -cpu ${model} $<TARGET_FILE:quire_tests>)
      set_tests_properties(quire_tests_on_${best}_only PROPERTIES
                           ENVIRONMENT QUIRE_EXPECT_CPU=${best} TIMEOUT 600)
    endforeach()
  else()
    message(STATUS "qemu-x86_64 not found: the suite will not run on CPUs without AVX-512, AVX2 or SSSE3")
  endif()
endif()
