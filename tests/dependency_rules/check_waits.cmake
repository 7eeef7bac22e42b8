# No code of ours waits with C++20's latch, barrier, semaphores or atomic waits: the Windows
# build's libstdc++ (mingw-w64, GCC 12, no futex there) implements them over a mutex and a
# condition variable in a way that can lose a wake-up (the waiter checks before taking the
# lock, the last arriver signals without it), and a thread then waits for ever. Use a mutex
# and a condition variable, or spin on an atomic.
# Run as: cmake -DSOURCE_DIR=<the project> -P check_waits.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_waits.cmake: SOURCE_DIR not given")
endif()

set(parts api bench bindings frame fuzz host sensor sim tests)
set(pattern "#[ \t]*include[ \t]*<(latch|barrier|semaphore)>|std::(latch|barrier|counting_semaphore|binary_semaphore|atomic_wait|atomic_notify_one|atomic_notify_all|atomic_flag_wait)")
set(failures 0)
foreach(part IN LISTS parts)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${part}/*.h ${SOURCE_DIR}/${part}/*.hpp
    ${SOURCE_DIR}/${part}/*.cpp ${SOURCE_DIR}/${part}/*.c)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH where ${SOURCE_DIR} ${file})
    # This check's own test tree.
    if(where MATCHES "^tests/dependency_rules/")
      continue()
    endif()
    file(STRINGS ${file} lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      # Comments may name them (to say why not).
      if(line MATCHES "^[ \t]*//")
        continue()
      endif()
      string(STRIP "${line}" line)
      message(SEND_ERROR "${where}: ${line}: C++20 waits can lose wake-ups in the Windows build")
      math(EXPR failures "${failures} + 1")
    endforeach()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} lines use C++20 waits")
endif()
message(STATUS "no C++20 waits")
