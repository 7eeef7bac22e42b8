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

// Receives one NUL-terminated frame document; returns nothing. Called on the library's
// worker thread; the text is valid only during the call.
typedef void (*BodyFrameCallback)(char* document);

// The four functions are meant to be called from the host's thread, one at a time. Calls
// from several host threads at once are serialised (each waits for the one in progress), so
// two threads ending the same run do not hang. From inside the callback, the calls below say
// what they do there.

// Opens the default sensor; a sensor already held is closed and given back first, ending its
// run. tPoseStart: NUL means off, anything else on. mirror: 'F' means off. worldSpace: 'C'
// means off. Returns an HRESULT (negative: failure). From inside the callback: refused with
// 0x8000000E (E_ILLEGAL_METHOD_CALL), nothing changes.
QUORVEL_API QuorvelLong openSensor(char tPoseStart, char mirror, char worldSpace);

// Starts the worker thread that delivers documents to callback. Returns an HRESULT:
// 0x80004004 (E_ABORT) when no sensor is open, 0x80004003 (E_POINTER) for a null callback,
// 0x8000000E (E_ILLEGAL_METHOD_CALL) while a run is active or from inside the callback, else
// the runtime's code.
QUORVEL_API QuorvelLong beginBodyTracking(BodyFrameCallback callback);

// Stops the worker. When it returns, the callback is not called again. From inside the
// callback: the run stops once the callback returns (no further document is delivered); the
// worker thread and the reader are given back by the next call on the host's thread.
QUORVEL_API void endBodyTracking();

// Ends tracking, closes the sensor and returns the camera height in whole millimetres: -1000
// when none was measured since openSensor (also after a failed openSensor), 0 before any
// openSensor, -2147483648 for a height that is not a number or out of range. It is a
// measurement, not a status; a second call returns the same value again. From inside the
// callback: returns the height and does not close the sensor or end the run.
//
// A process that exits with a run active, or with a sensor held, has the run ended and the
// sensor closed by the library on the way out, by an exit handler registered at the first
// openSensor; no delivery starts after it. Until it runs the callback must stay callable, and
// exit handlers registered later run before it. An interpreter lets go of its objects before
// that (Python shuts down before the process calls exit()), so a host whose callback is
// interpreted code ends the run before the interpreter shuts down (in Python, an atexit
// handler calling endBodyTracking or closeSensor, as bindings/python does).
QUORVEL_API QuorvelLong closeSensor();

#endif
