# The library's exported names, read from their one list, api/exports.txt. Everything that
# names them is made from it here, into the build tree:
#   exports/exports.map       the version script of the Linux library (only these leave it)
#   exports/exports.def       the .def of the Windows DLL (GCC's names, MSVC's as aliases)
#   exports/export_names.h    the host's and the tests' name table (target quorvel::export_names)
# QUORVEL_EXPORT_FUNCTIONS lists the functions; QUORVEL_EXPORT_GCC_<function> and
# QUORVEL_EXPORT_MSVC_<function> hold their names.
set(QUORVEL_EXPORTS_FILE ${PROJECT_SOURCE_DIR}/api/exports.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${QUORVEL_EXPORTS_FILE})
set(quorvel_exports_dir ${PROJECT_BINARY_DIR}/exports)

set(QUORVEL_EXPORT_FUNCTIONS)
file(STRINGS ${QUORVEL_EXPORTS_FILE} quorvel_export_lines)
set(quorvel_line_number 0)
foreach(line IN LISTS quorvel_export_lines)
  math(EXPR quorvel_line_number "${quorvel_line_number} + 1")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+(_Z[A-Za-z0-9_]+)[ \t]+(\\?[A-Za-z0-9_?@$]+)$")
    message(FATAL_ERROR "api/exports.txt:${quorvel_line_number}: expected "
      "\"function gcc-name msvc-name\", found \"${line}\"")
  endif()
  list(APPEND QUORVEL_EXPORT_FUNCTIONS ${CMAKE_MATCH_1})
  set(QUORVEL_EXPORT_GCC_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  set(QUORVEL_EXPORT_MSVC_${CMAKE_MATCH_1} ${CMAKE_MATCH_3})
endforeach()

# Written only when the text changes, so that a configure run does not relink for nothing.
function(quorvel_write_generated path text)
  file(CONFIGURE OUTPUT ${path} CONTENT "@text@" @ONLY)
endfunction()

set(map "# Made by cmake/QuorvelExports.cmake from api/exports.txt.\n{\n  global:\n")
string(CONCAT def
  "; Made by cmake/QuorvelExports.cmake from api/exports.txt: the functions under GCC's\n"
  "; names and, as aliases of the same code, under MSVC's, so that a host built with either\n"
  "; compiler finds them.\nLIBRARY Quorvel_x64.dll\nEXPORTS\n")
set(def_aliases "")
set(table "")
foreach(function IN LISTS QUORVEL_EXPORT_FUNCTIONS)
  set(gcc ${QUORVEL_EXPORT_GCC_${function}})
  set(msvc ${QUORVEL_EXPORT_MSVC_${function}})
  string(APPEND map "    ${gcc};\n")
  string(APPEND def "  ${gcc}\n")
  string(APPEND def_aliases "  \"${msvc}\" = ${gcc}\n")
  string(APPEND table "    {\"${function}\", \"${gcc}\", \"${msvc}\"},\n")
endforeach()
string(APPEND map "  local:\n    *;\n};\n")
string(APPEND def "${def_aliases}")
set(QUORVEL_EXPORTS_MAP ${quorvel_exports_dir}/exports.map)
set(QUORVEL_EXPORTS_DEF ${quorvel_exports_dir}/exports.def)
quorvel_write_generated(${QUORVEL_EXPORTS_MAP} "${map}")
quorvel_write_generated(${QUORVEL_EXPORTS_DEF} "${def}")

set(QUORVEL_EXPORT_TABLE "${table}")
foreach(function openSensor beginBodyTracking endBodyTracking closeSensor)
  if(NOT DEFINED QUORVEL_EXPORT_GCC_${function})
    message(FATAL_ERROR "api/exports.txt: no line for ${function}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/host/export_names.h.in
  ${quorvel_exports_dir}/include/export_names.h @ONLY)
add_library(quorvel_export_names INTERFACE)
add_library(quorvel::export_names ALIAS quorvel_export_names)
target_include_directories(quorvel_export_names INTERFACE ${quorvel_exports_dir}/include)
