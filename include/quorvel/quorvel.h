// Quorvel: live body-skeleton documents from a depth sensor.
//
// A host opens the sensor, begins tracking with a callback, and for every frame in which at
// least one body is admitted the callback receives one JSON document on the library's worker
// thread. The text belongs to the library and is valid only during the call.
#ifndef QUORVEL_QUORVEL_H
#define QUORVEL_QUORVEL_H

// The four functions have C++ linkage (their exported names are the decorated C++ names), so a
// C translation unit would declare functions that do not exist.
#if !defined(__cplusplus)
#error "quorvel.h declares C++ functions: include it from C++, or load the library at run time"
#endif

#if defined(_WIN32)
#if defined(QUORVEL_BUILDING_LIBRARY)
#define QUORVEL_API __declspec(dllexport)
#else
#define QUORVEL_API __declspec(dllimport)
#endif
// The platform's own long: 32 bits on 64-bit Windows, and part of the exported names.
typedef long QuorvelLong;
#else
#define QUORVEL_API __attribute__((visibility("default")))
typedef int QuorvelLong;
#endif

// Receives one NUL-terminated frame document; returns nothing.
typedef void (*BodyFrameCallback)(char* document);

// Opens the default sensor. tPoseStart: NUL means off, anything else on. mirror: 'F' means
// off. worldSpace: 'C' means off. Returns an HRESULT (negative: failure).
QUORVEL_API QuorvelLong openSensor(char tPoseStart, char mirror, char worldSpace);

// Starts the worker thread that delivers documents to callback. Returns an HRESULT;
// 0x80004004 (E_ABORT) when no sensor is open.
QUORVEL_API QuorvelLong beginBodyTracking(BodyFrameCallback callback);

// Stops the worker. When it returns, the callback is not called again.
QUORVEL_API void endBodyTracking();

// Ends tracking, closes the sensor and returns the measured camera height in whole
// millimetres (-1000 when none was measured since openSensor).
QUORVEL_API QuorvelLong closeSensor();

#endif
