# The vendor's sensor runtime (Kinect for Windows SDK 2.0), for a build on Windows with the
# platform's own compiler: its header Kinect.h and import library Kinect20.lib, found from
# the SDK's environment variable KINECTSDK20_DIR. sensor/ then takes the vendor's declarations
# (QUORVEL_VENDOR_RUNTIME) and the library the system's MessageBeep from user32.
if(NOT WIN32)
  message(FATAL_ERROR "QUORVEL_RUNTIME=vendor needs Windows and the vendor's SDK")
endif()
set(QUORVEL_KINECT_SDK_DIR "$ENV{KINECTSDK20_DIR}" CACHE PATH
  "The vendor's SDK folder (KINECTSDK20_DIR)")
find_path(QUORVEL_KINECT_INCLUDE_DIR Kinect.h
  HINTS ${QUORVEL_KINECT_SDK_DIR}/inc NO_DEFAULT_PATH)
find_library(QUORVEL_KINECT_LIBRARY Kinect20
  HINTS ${QUORVEL_KINECT_SDK_DIR}/Lib/x64 NO_DEFAULT_PATH)
if(NOT QUORVEL_KINECT_INCLUDE_DIR OR NOT QUORVEL_KINECT_LIBRARY)
  message(FATAL_ERROR "The vendor's SDK was not found under '${QUORVEL_KINECT_SDK_DIR}' "
    "(Kinect.h in inc/, Kinect20.lib in Lib/x64/): install it or set KINECTSDK20_DIR")
endif()
add_library(quorvel_vendor_runtime INTERFACE)
add_library(quorvel::vendor_runtime ALIAS quorvel_vendor_runtime)
target_compile_definitions(quorvel_vendor_runtime INTERFACE QUORVEL_VENDOR_RUNTIME)
target_include_directories(quorvel_vendor_runtime SYSTEM INTERFACE ${QUORVEL_KINECT_INCLUDE_DIR})
target_link_libraries(quorvel_vendor_runtime INTERFACE ${QUORVEL_KINECT_LIBRARY} user32)
