# The installed package: a CMake config with imported targets and pkg-config files, all
# relocatable, so that `cmake --install build --prefix DIR` gives a tree that works in DIR.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORVEL_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel)
# Where each installed file lies, relative to the prefix.
if(WIN32)
  set(QUORVEL_LIBRARY_FILE ${CMAKE_INSTALL_BINDIR}/Quorvel_x64.dll)
  set(QUORVEL_LIBRARY_IMPLIB ${CMAKE_INSTALL_LIBDIR}/Quorvel_x64.lib)
  set(QUORVEL_SIM_FILE ${CMAKE_INSTALL_BINDIR}/quorvel_sim.dll)
  set(QUORVEL_SIM_IMPLIB ${CMAKE_INSTALL_LIBDIR}/quorvel_sim.lib)
else()
  set(QUORVEL_LIBRARY_FILE
    ${CMAKE_INSTALL_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}Quorvel_x64${CMAKE_SHARED_LIBRARY_SUFFIX})
  set(QUORVEL_SIM_FILE
    ${CMAKE_INSTALL_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}quorvel_sim${CMAKE_SHARED_LIBRARY_SUFFIX})
endif()
set(QUORVEL_HOST_FILE ${CMAKE_INSTALL_BINDIR}/quorvel${CMAKE_EXECUTABLE_SUFFIX})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorvelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/QuorvelConfig.cmake
  INSTALL_DESTINATION ${QUORVEL_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/QuorvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/package/QuorvelConfig.cmake
  ${CMAKE_BINARY_DIR}/package/QuorvelConfigVersion.cmake
  DESTINATION ${QUORVEL_CMAKE_INSTALL_DIR})

# pkg-config: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH QUORVEL_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QUORVEL_PC_TO_PREFIX "${QUORVEL_PC_TO_PREFIX}")
foreach(pc quorvel quorvel-sim)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
