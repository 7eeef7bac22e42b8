# Warnings as errors and single-precision arithmetic exactly as written, on our own targets only.
function(quorvel_target_defaults target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX /fp:precise)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -ffp-contract=off)
  endif()
endfunction()
