# The format check: `cmake --build build --target format-check` fails naming every C or C++
# file that .clang-format would change; `--target format` formats them in place (both run
# scripts/format). With QUORVEL_FORMAT_CHECK on, the check is also the test format_check, so
# that CI fails on an unformatted file; while it is off the test is reported as skipped.
option(QUORVEL_FORMAT_CHECK "Run the format check (scripts/format --check) as a test" ON)

find_program(QUORVEL_BASH bash)
if(NOT QUORVEL_BASH)
  return()
endif()
set(quorvel_format_script ${PROJECT_SOURCE_DIR}/scripts/format)
add_custom_target(format-check
  COMMAND ${QUORVEL_BASH} ${quorvel_format_script} --check
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Checking the C and C++ files against .clang-format"
  VERBATIM)
add_custom_target(format
  COMMAND ${QUORVEL_BASH} ${quorvel_format_script}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Formatting the C and C++ files with .clang-format"
  VERBATIM)

# The test, in native builds (a cross build's tests run under an emulator; the native build
# checks the same files).
if(QUORVEL_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  if(QUORVEL_FORMAT_CHECK)
    add_test(NAME format_check COMMAND ${QUORVEL_BASH} ${quorvel_format_script} --check
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  else()
    add_test(NAME format_check COMMAND ${CMAKE_COMMAND} -E echo
      "format_check skipped: QUORVEL_FORMAT_CHECK is off until the tree is formatted (scripts/format)")
    set_tests_properties(format_check PROPERTIES SKIP_REGULAR_EXPRESSION "format_check skipped")
  endif()
  set_tests_properties(format_check PROPERTIES LABELS format TIMEOUT 120)
endif()
