/* The slot-placed fake runtime (slot_runtime.c): what it plays, and its counters. C and C++. */
#ifndef QUORVEL_SLOT_RUNTIME_H
#define QUORVEL_SLOT_RUNTIME_H

#include <stdint.h>

#define SLOT_FRAMES 4
#define SLOT_FIRST_ID 72057594037927937ull
#define SLOT_SECOND_ID 42ull

/* The height of joint `joint` of the body in `slot` in frame `frame`, in metres. */
static inline float slotRuntimeJointY(int frame, int slot, int joint) {
    return (slot == 0 ? 0.6f : 0.4f) - 0.05f * (float)joint + 0.01f * (float)frame;
}

#if defined(_WIN32)
#define SLOT_IMPORT __declspec(dllimport)
#else
#define SLOT_IMPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif
#if !defined(SLOT_RUNTIME_BUILDING)
/* Calls of a slot the library should never call, and the last of them ("IBody slot 10"). */
SLOT_IMPORT int slotRuntimeTraps(void);
SLOT_IMPORT const char* slotRuntimeLastTrap(void);
SLOT_IMPORT int slotRuntimeLiveObjects(void);
SLOT_IMPORT int slotRuntimeReleaseErrors(void);
SLOT_IMPORT int slotRuntimeBeeps(void);
/* Frames of the current run whose frame and bodies have all been released. */
SLOT_IMPORT int slotRuntimeFramesDone(void);
#endif
#ifdef __cplusplus
}
#endif

#endif
