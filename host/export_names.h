// The names under which a host finds the library and its four functions. They are the
// platform's ordinary decorated names for free functions, so they differ per platform.
#pragma once

namespace quorvel::host {

#if defined(_WIN32)
inline constexpr const char* libraryFileName = "Quorvel_x64.dll";
inline constexpr const char* openSensorName = "?openSensor@@YAJDDD@Z";
inline constexpr const char* beginBodyTrackingName = "?beginBodyTracking@@YAJP6AXPEAD@Z@Z";
inline constexpr const char* endBodyTrackingName = "?endBodyTracking@@YAXXZ";
inline constexpr const char* closeSensorName = "?closeSensor@@YAJXZ";
#else
inline constexpr const char* libraryFileName = "libQuorvel_x64.so";
inline constexpr const char* openSensorName = "_Z10openSensorccc";
inline constexpr const char* beginBodyTrackingName = "_Z17beginBodyTrackingPFvPcE";
inline constexpr const char* endBodyTrackingName = "_Z15endBodyTrackingv";
inline constexpr const char* closeSensorName = "_Z11closeSensorv";
#endif

}  // namespace quorvel::host
