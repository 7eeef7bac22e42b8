// The platform's default beep, as the library calls it: MessageBeep(MB_OK).
//
// On Windows this is user32's MessageBeep, imported by the library like any system function.
// Elsewhere there is no such system function; the library defines MessageBeep itself and
// passes the call on to the loaded runtime's MessageBeep, when the runtime exports one.
#pragma once

#include "sensor_runtime.h"

inline constexpr UINT MB_OK = 0x00000000u;

extern "C" {
#if defined(_WIN32)
__declspec(dllimport) int MessageBeep(UINT uType);  // __stdcall is no convention of its own on x64
#else
__attribute__((visibility("default"))) int MessageBeep(UINT uType);
#endif
}
