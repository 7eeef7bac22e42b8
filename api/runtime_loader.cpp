// The platform-independent part of loading the runtime: the entry function's type.
#include "runtime_loader.h"

#if defined(_WIN32)
// runtime_loader_windows.cpp, which cannot see the runtime's declarations.
void* loadSensorRuntimeEntry(HRESULT& failure) noexcept;

GetDefaultKinectSensorFunction loadSensorRuntime(HRESULT& failure) noexcept {
    return reinterpret_cast<GetDefaultKinectSensorFunction>(loadSensorRuntimeEntry(failure));
}
#endif
