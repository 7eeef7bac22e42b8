// The platform's default beep, as the library calls it.
#pragma once

#include "sensor_runtime.h"

#if defined(QUORVEL_VENDOR_RUNTIME)
// The system's own MessageBeep and MB_OK (user32).
#include <windows.h>
#else

inline constexpr UINT MB_OK = 0x00000000u;

extern "C" {
QUORVEL_RUNTIME_API int MessageBeep(UINT uType);
}
#endif
