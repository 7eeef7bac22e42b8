# Checks the include lines of the library's parts and the host against the dependency rules:
#   sensor/ includes only its own headers;
#   frame/ includes its own and sensor/'s headers, never api/'s or the simulator's;
#   api/ includes its own headers, frame/'s one public header, sensor/'s and the installed
#     quorvel/quorvel.h; never frame/'s inner headers nor the simulator's;
#   host/ includes none of the library's headers: it knows the library by its exported names.
# Run as: cmake -DSOURCE_DIR=<the project> -P check_includes.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_includes.cmake: SOURCE_DIR not given")
endif()

# Header names (relative include paths) found under a folder.
function(headers_in dir out)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}/${dir} ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.hpp)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

headers_in(sensor sensor_headers)
headers_in(frame frame_all_headers)
headers_in(frame/public frame_public_headers)
headers_in(api api_headers)
headers_in(include include_headers)
headers_in(sim sim_headers)
headers_in(host host_headers)
set(frame_own_headers "")
foreach(header IN LISTS frame_all_headers)
  string(REGEX REPLACE "^public/" "" header "${header}")
  list(APPEND frame_own_headers ${header})
endforeach()

set(failures 0)

# Every quoted include of the files under dir must name one of the allowed headers.
function(check_part dir allowed rule)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.hpp ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.c)
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
      if(NOT included IN_LIST allowed)
        file(RELATIVE_PATH where ${SOURCE_DIR} ${file})
        message(SEND_ERROR "${where}: #include \"${included}\": ${rule}")
        math(EXPR failures "${failures} + 1")
        set(failures ${failures} PARENT_SCOPE)
      endif()
    endforeach()
  endforeach()
endfunction()

check_part(sensor "${sensor_headers}" "sensor/ includes only its own headers")
check_part(frame "${frame_own_headers};${sensor_headers}"
  "frame/ includes only its own and sensor/'s headers")
check_part(api "${api_headers};${frame_public_headers};${sensor_headers};${include_headers}"
  "api/ includes its own headers, frame/'s public header, sensor/'s and quorvel/quorvel.h only")

# The host: anything but the library's headers (its own, the simulator's control API, ...).
file(GLOB_RECURSE host_files ${SOURCE_DIR}/host/*.h ${SOURCE_DIR}/host/*.cpp)
set(library_headers ${api_headers} ${frame_own_headers} ${include_headers})
list(REMOVE_ITEM library_headers ${host_headers} ${sim_headers})
foreach(file IN LISTS host_files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
    if(included IN_LIST library_headers)
      file(RELATIVE_PATH where ${SOURCE_DIR} ${file})
      message(SEND_ERROR "${where}: #include \"${included}\": the host knows the library only by its exported names")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include lines break the dependency rules")
endif()
message(STATUS "include lines keep the dependency rules")
