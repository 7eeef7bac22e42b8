// The platform's default beep, as the library calls it.
#pragma once

#include "sensor_runtime.h"

inline constexpr UINT MB_OK = 0x00000000u;

extern "C" {
QUORVEL_RUNTIME_API int MessageBeep(UINT uType);
}
