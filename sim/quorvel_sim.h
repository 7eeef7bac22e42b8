/* Control API of the simulated sensor runtime: what plays, how it is paced, and the counters
 * tests read. C linkage, usable from C and C++ and from any host that loads quorvel_sim. */
#ifndef QUORVEL_SIM_H
#define QUORVEL_SIM_H

#if defined(_WIN32)
#if defined(QUORVEL_BUILDING_RUNTIME)
#define QUORVEL_SIM_API __declspec(dllexport)
#else
#define QUORVEL_SIM_API __declspec(dllimport)
#endif
#else
#define QUORVEL_SIM_API __attribute__((visibility("default")))
#endif

#define QUORVEL_SIM_STEPPED 0
#define QUORVEL_SIM_REALTIME 1

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the recording was loaded; otherwise non-zero, one error line on standard error, and
 * whatever was loaded before stays loaded. */
QUORVEL_SIM_API int quorvelSimLoad(const char* path);
/* Loads the built-in default session. */
QUORVEL_SIM_API void quorvelSimUseDefault(void);
/* QUORVEL_SIM_STEPPED or QUORVEL_SIM_REALTIME. */
QUORVEL_SIM_API void quorvelSimSetPacing(int mode);
QUORVEL_SIM_API void quorvelSimSetLoop(int on);
/* 1 once every frame of the current run's recording has been acquired and released, 0 on
 * time-out. */
QUORVEL_SIM_API int quorvelSimWaitDrained(int timeoutMs);
/* How long the recording loaded through this API (quorvelSimLoad or quorvelSimUseDefault)
 * plays in real time, in milliseconds: when its last frame becomes available (its t, made
 * non-decreasing), 0 for an empty recording; NaN while none is loaded or when that time is not
 * finite. */
QUORVEL_SIM_API double quorvelSimRecordingDurationMs(void);
/* Frames acquired in the current run. */
QUORVEL_SIM_API int quorvelSimFramesServed(void);
/* MessageBeep calls since load or the last reset. */
QUORVEL_SIM_API int quorvelSimBeepCount(void);
/* Runtime objects handed out and not yet released. */
QUORVEL_SIM_API int quorvelSimLiveObjects(void);
/* Release calls on objects that had no reference left. */
QUORVEL_SIM_API int quorvelSimReleaseErrors(void);
/* Calls of runtime methods that the simulated runtime does not implement (E_NOTIMPL). */
QUORVEL_SIM_API int quorvelSimNotImplementedCalls(void);
/* The next call of "GetDefaultKinectSensor", "Open", "get_BodyFrameSource" or "OpenReader"
 * returns code (negative) and does nothing else. */
QUORVEL_SIM_API void quorvelSimFailNext(const char* operation, int code);
/* Steady-clock seconds (std::chrono::steady_clock's epoch) at which the frame acquired last in
 * the current run became available; NaN unless the run is paced in real time and has served a
 * frame. For latency measurements. */
QUORVEL_SIM_API double quorvelSimLastFrameAvailableAt(void);
/* Back to the state at load (only while no runtime object is live). */
QUORVEL_SIM_API void quorvelSimReset(void);

#ifdef __cplusplus
}
#endif

#endif
