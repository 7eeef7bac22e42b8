// The sensor runtime, loaded by name at run time: the library links nothing of it, so that it
// loads on any machine and a missing runtime is an ordinary failure of openSensor.
//
// Which runtime: the file named by the environment variable QUORVEL_RUNTIME when it is set;
// otherwise on Windows the vendor's Kinect20.dll, and elsewhere the simulated runtime
// (libquorvel_sim.so) in the library's own folder. The first successful load is kept for the
// life of the process; a failed one is tried again at the next openSensor.
#pragma once

#include "sensor_runtime.h"

// Failure codes when the runtime cannot be had, as HRESULTs of the system errors
// ERROR_MOD_NOT_FOUND and ERROR_PROC_NOT_FOUND. On Windows the system's own error of the load
// is passed on instead (usually the first of them).
inline constexpr HRESULT kRuntimeNotLoaded = static_cast<HRESULT>(0x8007007Eu);
inline constexpr HRESULT kRuntimeEntryMissing = static_cast<HRESULT>(0x8007007Fu);

// The runtime's GetDefaultKinectSensor, loading the runtime first when needed. On failure
// returns null and sets failure. Never throws.
GetDefaultKinectSensorFunction loadSensorRuntime(HRESULT& failure) noexcept;

// Holds the library in memory from the start of a tracking run to its end, so that a host that
// unloads the library while a run is active does not unmap the worker's code under it.
// releaseLibraryAfterRun is called on the host's thread after the worker has ended.
void holdLibraryForRun() noexcept;
void releaseLibraryAfterRun() noexcept;

// True once the process has begun to exit with the library still loaded. On Windows the other
// threads are gone by then (a worker may have died holding stateLock) and the runtime's DLL
// may already be detached, so nothing may be waited for or released.
bool processIsExiting() noexcept;
