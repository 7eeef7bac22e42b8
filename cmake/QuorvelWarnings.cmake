# Warnings, as errors unless QUORVEL_WERROR is off (for a compiler newer than the tree knows),
# and single-precision arithmetic exactly as written, on our own targets only.
option(QUORVEL_WERROR "Treat compiler warnings on our targets as errors" ON)

function(quorvel_target_defaults target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /fp:precise $<$<BOOL:${QUORVEL_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -ffp-contract=off
      $<$<BOOL:${QUORVEL_WERROR}>:-Werror>)
    # GCC 12 at -O3 reports a false -Wrestrict inside libstdc++ for "literal" + std::string
    # (GCC bug 105329); it stays a warning there rather than stopping optimised builds.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
  if(QUORVEL_SANITIZE_FLAGS)
    target_compile_options(${target} PRIVATE ${QUORVEL_SANITIZE_FLAGS} ${QUORVEL_SANITIZE_COMPILE_FLAGS})
    target_link_options(${target} PRIVATE ${QUORVEL_SANITIZE_FLAGS})
  endif()
endfunction()
