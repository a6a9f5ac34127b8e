# The version CMake's project() read from vevor.h, for the test that compares.
target_compile_definitions(quire_tests PRIVATE QUIRE_PROJECT_VERSION="${PROJECT_VERSION}")
# The profile the build was configured for, against which the header that
# hosts include is checked.
if(QUIRE_PORTING)
  target_compile_definitions(quire_tests PRIVATE QUIRE_CONFIGURED_PORTING=1)
else()
  target_compile_definitions(quire_tests PRIVATE QUIRE_CONFIGURED_PORTING=0)
endif()
