# The version CMake's project() read from vevor.h, for the test that compares.
target_compile_definitions(quire_tests PRIVATE QUIRE_PROJECT_VERSION="${PROJECT_VERSION}")
