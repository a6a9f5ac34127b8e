# The porting guide, whose table of accepted types a test checks.
target_compile_definitions(quire_tests PRIVATE
  QUIRE_PORTING_GUIDE="${PROJECT_SOURCE_DIR}/docs/porting.md")
