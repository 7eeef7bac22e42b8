# The mingw-w64 cross build: DLL names as on Windows, and the packages.

# Quorvel_x64.dll and quorvel_sim.dll, without the lib prefix that mingw gives by default.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# Packages: Debian packages its header-only libraries (nlohmann, CLI11, Boost) and the
# GoogleTest sources, but no prebuilt mingw libraries: the header-only ones are offered to
# find_package from a folder that holds only their headers (so that the host's /usr/include
# never reaches the Windows compiler), and GoogleTest is built from its sources here, as is
# simdjson from Debian's source package.
set(QUORVEL_HOST_INCLUDE_DIR /usr/include CACHE PATH
  "Where the build machine's header-only packages (nlohmann, CLI) are")
set(QUORVEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources (Debian package googletest)")

set(quorvel_cross_dir ${CMAKE_BINARY_DIR}/cross-packages)
set(quorvel_cross_include ${quorvel_cross_dir}/include)
file(MAKE_DIRECTORY ${quorvel_cross_include})

# One header-only package: its headers linked into the private folder, an INTERFACE target
# under the package's own target name, and an empty config file so find_package succeeds.
function(quorvel_cross_header_package package target header_dir)
  if(NOT EXISTS ${QUORVEL_HOST_INCLUDE_DIR}/${header_dir})
    return()
  endif()
  file(CREATE_LINK ${QUORVEL_HOST_INCLUDE_DIR}/${header_dir} ${quorvel_cross_include}/${header_dir}
    SYMBOLIC)
  string(MAKE_C_IDENTIFIER ${target} local)
  add_library(quorvel_cross_${local} INTERFACE)
  target_include_directories(quorvel_cross_${local} SYSTEM INTERFACE ${quorvel_cross_include})
  add_library(${target} ALIAS quorvel_cross_${local})
  file(WRITE ${quorvel_cross_dir}/${package}/${package}Config.cmake
    "# Targets defined by cmake/QuorvelWindows.cmake.\n")
  set(${package}_DIR ${quorvel_cross_dir}/${package} CACHE PATH "" FORCE)
endfunction()

quorvel_cross_header_package(nlohmann_json nlohmann_json::nlohmann_json nlohmann)
quorvel_cross_header_package(CLI11 CLI11::CLI11 CLI)
# Boost.Beast and Asio for quorvel serve.
quorvel_cross_header_package(Boost Boost::headers boost)
# Eigen for quorvel rig and fuse: its headers are under eigen3/ and included as <Eigen/...>, and
# find_package asks for a version.
if(EXISTS ${QUORVEL_HOST_INCLUDE_DIR}/eigen3/Eigen)
  file(CREATE_LINK ${QUORVEL_HOST_INCLUDE_DIR}/eigen3/Eigen ${quorvel_cross_include}/Eigen SYMBOLIC)
  add_library(quorvel_cross_eigen INTERFACE)
  target_include_directories(quorvel_cross_eigen SYSTEM INTERFACE ${quorvel_cross_include})
  add_library(Eigen3::Eigen ALIAS quorvel_cross_eigen)
  file(STRINGS ${QUORVEL_HOST_INCLUDE_DIR}/eigen3/Eigen/src/Core/util/Macros.h quorvel_eigen_version
    REGEX "^#define EIGEN_(WORLD|MAJOR|MINOR)_VERSION [0-9]+$")
  string(REGEX REPLACE "[^0-9;]*([0-9]+)" "\\1" quorvel_eigen_version "${quorvel_eigen_version}")
  string(REPLACE ";" "." quorvel_eigen_version "${quorvel_eigen_version}")
  file(WRITE ${quorvel_cross_dir}/Eigen3/Eigen3Config.cmake
    "# Targets defined by cmake/QuorvelWindows.cmake.\n")
  file(WRITE ${quorvel_cross_dir}/Eigen3/Eigen3ConfigVersion.cmake
    "set(PACKAGE_VERSION ${quorvel_eigen_version})\n"
    "if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n"
    "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
    "else()\n"
    "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
    "endif()\n")
  set(Eigen3_DIR ${quorvel_cross_dir}/Eigen3 CACHE PATH "" FORCE)
endif()

# simdjson, which Debian builds for the build machine only: the one-file library of Debian's
# source package (scripts/windows-sources unpacks it into the build tree) compiled as Debian's
# build compiles it where it matters: every x86-64 kernel (icelake with AVX-512, haswell,
# westmere, fallback) in the library and the processor's chosen at run time, threads enabled
# on both sides of the library, GCC's split 256-bit loads and stores off. Optimised as the
# build type says, so that the library and its users agree on simdjson's development checks;
# without debug information, which would be most of every program that links it.
set(QUORVEL_SIMDJSON_SOURCE_DIR ${CMAKE_BINARY_DIR}/debian-sources/simdjson CACHE PATH
  "Debian's simdjson source package, unpacked (scripts/windows-sources)")
set(quorvel_simdjson_single ${QUORVEL_SIMDJSON_SOURCE_DIR}/singleheader)
if(NOT EXISTS ${quorvel_simdjson_single}/simdjson.cpp)
  message(FATAL_ERROR "No simdjson sources in ${QUORVEL_SIMDJSON_SOURCE_DIR}: "
    "scripts/windows-sources ${CMAKE_BINARY_DIR} unpacks Debian's")
endif()
find_package(Threads REQUIRED)
file(CREATE_LINK ${quorvel_simdjson_single}/simdjson.h ${quorvel_cross_include}/simdjson.h
  SYMBOLIC)
add_library(quorvel_cross_simdjson STATIC ${quorvel_simdjson_single}/simdjson.cpp)
target_include_directories(quorvel_cross_simdjson SYSTEM PUBLIC ${quorvel_cross_include})
target_compile_features(quorvel_cross_simdjson PUBLIC cxx_std_11)
set_target_properties(quorvel_cross_simdjson PROPERTIES CXX_STANDARD 17 CXX_EXTENSIONS OFF)
target_compile_definitions(quorvel_cross_simdjson PUBLIC SIMDJSON_THREADS_ENABLED=1
  PRIVATE SIMDJSON_AVX512_ALLOWED=1)
target_compile_options(quorvel_cross_simdjson PRIVATE -g0
  -mno-avx256-split-unaligned-load -mno-avx256-split-unaligned-store)
target_link_libraries(quorvel_cross_simdjson PUBLIC Threads::Threads)
add_library(simdjson::simdjson ALIAS quorvel_cross_simdjson)
file(WRITE ${quorvel_cross_dir}/simdjson/simdjsonConfig.cmake
  "# Targets defined by cmake/QuorvelWindows.cmake.\n")
set(simdjson_DIR ${quorvel_cross_dir}/simdjson CACHE PATH "" FORCE)

# Libraries that scripts/windows-sources builds from Debian's source packages with their own
# build, each in a folder of its own (NAME/include, NAME/lib). One that is not there leaves out
# what needs it.
set(QUORVEL_WINDOWS_DEPS_DIR ${CMAKE_BINARY_DIR}/windows-deps CACHE PATH
  "Where scripts/windows-sources puts the libraries it builds for Windows")
# libmosquitto, static (track/serve --mqtt, rig and fuse).
set(quorvel_mosquitto ${QUORVEL_WINDOWS_DEPS_DIR}/mosquitto)
if(EXISTS ${quorvel_mosquitto}/lib/libmosquitto.a)
  add_library(quorvel_cross_libmosquitto STATIC IMPORTED)
  set_target_properties(quorvel_cross_libmosquitto PROPERTIES
    IMPORTED_LOCATION ${quorvel_mosquitto}/lib/libmosquitto.a
    INTERFACE_INCLUDE_DIRECTORIES ${quorvel_mosquitto}/include
    INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
    INTERFACE_LINK_LIBRARIES ws2_32)
else()
  message(STATUS "No libmosquitto for Windows in ${QUORVEL_WINDOWS_DEPS_DIR} "
    "(scripts/windows-sources builds it): --mqtt, rig and fuse are left out")
endif()

if(QUORVEL_BUILD_TESTS AND EXISTS ${QUORVEL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUORVEL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  file(WRITE ${quorvel_cross_dir}/GTest/GTestConfig.cmake
    "# Targets built from source by cmake/QuorvelWindows.cmake.\n")
  set(GTest_DIR ${quorvel_cross_dir}/GTest CACHE PATH "" FORCE)
  # Test lists are read when ctest runs (under Wine), not while building.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
