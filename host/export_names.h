// The names under which a host finds the library and its four functions. They are the
// platform's ordinary decorated names for free functions, so they differ per platform.
#pragma once

namespace quorvel::host {

// GCC's names (Itanium C++ ABI): the platform's names everywhere but Windows, where a library
// built with mingw-w64 exports them beside MSVC's.
inline constexpr const char* gccOpenSensorName = "_Z10openSensorccc";
inline constexpr const char* gccBeginBodyTrackingName = "_Z17beginBodyTrackingPFvPcE";
inline constexpr const char* gccEndBodyTrackingName = "_Z15endBodyTrackingv";
inline constexpr const char* gccCloseSensorName = "_Z11closeSensorv";

#if defined(_WIN32)
// MSVC's names; the loader falls back to GCC's (library_loader_windows.cpp).
inline constexpr const char* libraryFileName = "Quorvel_x64.dll";
inline constexpr const char* openSensorName = "?openSensor@@YAJDDD@Z";
inline constexpr const char* beginBodyTrackingName = "?beginBodyTracking@@YAJP6AXPEAD@Z@Z";
inline constexpr const char* endBodyTrackingName = "?endBodyTracking@@YAXXZ";
inline constexpr const char* closeSensorName = "?closeSensor@@YAJXZ";
#else
inline constexpr const char* libraryFileName = "libQuorvel_x64.so";
inline constexpr const char* openSensorName = gccOpenSensorName;
inline constexpr const char* beginBodyTrackingName = gccBeginBodyTrackingName;
inline constexpr const char* endBodyTrackingName = gccEndBodyTrackingName;
inline constexpr const char* closeSensorName = gccCloseSensorName;
#endif

}  // namespace quorvel::host
