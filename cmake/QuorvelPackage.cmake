# The installed package: a CMake config with imported targets and pkg-config files, all
# relocatable, so that `cmake --install build --prefix DIR` gives a tree that works in DIR.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORVEL_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvel)
# Where each installed file lies, relative to the prefix.
if(WIN32)
  set(QUORVEL_LIBRARY_FILE ${CMAKE_INSTALL_BINDIR}/Quorvel_x64.dll)
  set(QUORVEL_LIBRARY_IMPLIB ${CMAKE_INSTALL_LIBDIR}/Quorvel_x64${CMAKE_IMPORT_LIBRARY_SUFFIX})
  set(QUORVEL_SIM_FILE ${CMAKE_INSTALL_BINDIR}/quorvel_sim.dll)
  set(QUORVEL_SIM_IMPLIB ${CMAKE_INSTALL_LIBDIR}/quorvel_sim${CMAKE_IMPORT_LIBRARY_SUFFIX})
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
# A program linked with these flags finds the library where it is installed, at run time too.
if(WIN32)
  set(QUORVEL_PC_RPATH "")
else()
  set(QUORVEL_PC_RPATH "-Wl,-rpath,\${libdir} ")
endif()
foreach(pc quorvel quorvel-sim)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# What a user downloads, made by CPack from the install rules: on Windows a zip
# (Quorvel-<version>-win64.zip, `cpack -G ZIP` in the mingw-w64 build), on Linux a Debian
# package (quorvel_<version>_amd64.deb, `cpack -G DEB`). Besides the library, the simulated
# runtime, the host and the viewer, both carry the bindings, a sample recording and the README.
if(WIN32)
  set(QUORVEL_DOC_DIR .)
  set(QUORVEL_BINDINGS_DIR bindings)
  set(QUORVEL_PYTHON_DIR bindings/python)
  set(QUORVEL_SAMPLES_DIR samples)
else()
  set(QUORVEL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quorvel)
  set(QUORVEL_BINDINGS_DIR ${CMAKE_INSTALL_DATADIR}/quorvel/bindings)
  # Not under the documentation folder, which minimal systems leave out when installing.
  set(QUORVEL_SAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/quorvel/samples)
  # Where Debian's python3 finds packages, so that `import quorvel` works once installed.
  set(QUORVEL_PYTHON_DIR lib/python3/dist-packages)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${QUORVEL_DOC_DIR})
foreach(licence LICENSE LICENSE.md LICENSE.txt COPYING)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${licence})
    install(FILES ${PROJECT_SOURCE_DIR}/${licence} DESTINATION ${QUORVEL_DOC_DIR})
  endif()
endforeach()
# A library built from Debian's sources and linked into the Windows programs: its licences.
if(TARGET quorvel_cross_libmosquitto)
  install(DIRECTORY ${QUORVEL_WINDOWS_DEPS_DIR}/mosquitto/licence/
    DESTINATION ${QUORVEL_DOC_DIR}/libmosquitto)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/bindings/csharp/Quorvel.cs
  DESTINATION ${QUORVEL_BINDINGS_DIR}/csharp)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/quorvel
  DESTINATION ${QUORVEL_PYTHON_DIR}
  PATTERN __pycache__ EXCLUDE
  PATTERN *.pyc EXCLUDE)
file(GLOB quorvel_sample_recordings ${PROJECT_SOURCE_DIR}/samples/*.jsonl)
if(quorvel_sample_recordings)
  install(FILES ${quorvel_sample_recordings} DESTINATION ${QUORVEL_SAMPLES_DIR})
endif()

set(CPACK_PACKAGE_NAME Quorvel)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Body-skeleton JSON documents from a Kinect v2 sensor, with a simulated runtime and a host")
set(CPACK_PACKAGE_CONTACT "Quorvel developers <quorvel@localhost>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Quorvel-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME quorvel)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  # Dependencies read from the installed programs' and libraries' own needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3)
endif()
include(CPack)
