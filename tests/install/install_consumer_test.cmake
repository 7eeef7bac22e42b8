# Installs the build into a fresh prefix and uses it as a user would: a CMake project with
# find_package(Quorvel), a pkg-config compile, and the installed host over the installed library.
# Run with cmake -P and -D BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, MAKE_PROGRAM, CXX.
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_output pattern)
  if(NOT run_output MATCHES "${pattern}")
    message(FATAL_ERROR "expected output matching '${pattern}', got:\n${run_output}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
include(GNUInstallDirs)
foreach(file
    include/quorvel/quorvel.h
    include/quorvel/quorvel_sim.h
    bin/quorvel
    ${CMAKE_INSTALL_LIBDIR}/libQuorvel_x64.so
    ${CMAKE_INSTALL_LIBDIR}/libquorvel_sim.so
    ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel/QuorvelConfig.cmake
    ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel/QuorvelConfigVersion.cmake
    ${CMAKE_INSTALL_LIBDIR}/pkgconfig/quorvel.pc
    ${CMAKE_INSTALL_LIBDIR}/pkgconfig/quorvel-sim.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Nothing of the build tree may be needed any more: move the prefix away from where it was
# installed, so that only relative locations and RPATHs can work.
file(RENAME ${prefix} ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)
set(libdir ${prefix}/${CMAKE_INSTALL_LIBDIR})

# Four frames, three of them with a tracked body: three documents.
string(REPEAT "[0.125,0.5,1.5,2]," 24 joints)
string(REPEAT "[0,0,0,1]," 24 orientations)
set(body "{\"id\":7,\"joints\":[${joints}[0.125,0.5,1.5,2]],\"orientations\":[${orientations}[0,0,0,1]]}")
set(recording ${WORK_DIR}/three.jsonl)
file(WRITE ${recording}
  "{\"floorClipPlane\":[0,1,0,0.875],\"bodies\":[${body}]}\n"
  "{\"floorClipPlane\":[0,1,0,0.875],\"bodies\":[]}\n"
  "{\"floorClipPlane\":[0,1,0,0.875],\"bodies\":[${body}]}\n"
  "{\"floorClipPlane\":[0,1,0,0.875],\"bodies\":[{\"tracked\":false},${body}]}\n")

# CMake consumer.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/consumer -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${WORK_DIR}/consumer/consumer ${recording} 3)
expect_output("consumer: 3 documents, camera height 875 mm")

# pkg-config consumer: the same program, compiled by hand with nothing but pkg-config's flags,
# which also carry the library's folder for run time.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
  run(${PKG_CONFIG} --cflags --libs quorvel quorvel-sim)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${CXX} -std=c++17 -Wall -Wextra -Werror -o ${WORK_DIR}/pkg-consumer
    ${SOURCE_DIR}/consumer/consumer.cpp ${flags})
  run(${WORK_DIR}/pkg-consumer ${recording} 3)
  expect_output("consumer: 3 documents")
else()
  message(STATUS "pkg-config not found: pkg-config consumer not built")
endif()

# The installed host over the installed library.
run(${prefix}/bin/quorvel track --recording ${recording}
  --ndjson --output ${WORK_DIR}/documents.ndjson)
expect_output("delivered 3 documents in 1 run,")
