# Sanitizer builds: QUORVEL_SANITIZE names the sanitizers for -fsanitize= (for instance
# "address,undefined" or "thread"); empty builds without them. quorvel_target_defaults() adds
# the flags to our own targets, for compiling and linking alike, so that the library, the
# simulated runtime, the host and every test are instrumented the same way.
set(QUORVEL_SANITIZE "" CACHE STRING
  "Sanitizers for our targets, as given to -fsanitize= (address,undefined or thread); empty for none")

set(QUORVEL_SANITIZE_FLAGS "")          # compiling and linking
set(QUORVEL_SANITIZE_COMPILE_FLAGS "")  # compiling only
if(QUORVEL_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "QUORVEL_SANITIZE: only GCC and Clang are supported")
  endif()
  string(REPLACE "," ";" quorvel_sanitizers "${QUORVEL_SANITIZE}")
  if("thread" IN_LIST quorvel_sanitizers AND "address" IN_LIST quorvel_sanitizers)
    message(FATAL_ERROR "QUORVEL_SANITIZE: thread and address cannot be combined")
  endif()
  # A finding ends the program with a failure, never just a message.
  set(QUORVEL_SANITIZE_FLAGS -fsanitize=${QUORVEL_SANITIZE} -fno-sanitize-recover=all)
  # Frame pointers give whole stacks in the reports.
  set(QUORVEL_SANITIZE_COMPILE_FLAGS -fno-omit-frame-pointer)
  # GCC's flow analysis sees through the instrumentation poorly and warns of uninitialised
  # values inside the standard library (std::function within std::regex) that are not there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND QUORVEL_SANITIZE_COMPILE_FLAGS -Wno-maybe-uninitialized)
    # GCC warns that ThreadSanitizer does not model atomic_thread_fence, which Boost.Asio uses
    # in the host's stream server; the threading tests run the library, not that server.
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-Wno-tsan quorvel_have_wno_tsan)
    if("thread" IN_LIST quorvel_sanitizers AND quorvel_have_wno_tsan)
      list(APPEND QUORVEL_SANITIZE_COMPILE_FLAGS -Wno-tsan)
    endif()
  endif()
  message(STATUS "Quorvel: sanitizers ${QUORVEL_SANITIZE}")
endif()
