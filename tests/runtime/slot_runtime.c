/* A fake sensor runtime written as the runtime's C form: each object starts with a pointer to
 * an array of function pointers, and each function is placed at its slot number as the vendor
 * runtime's tables give it. It shares nothing with sensor/ (no header, no record type), so it
 * checks our C++ declarations independently: a method declared one slot off in sensor/ makes
 * the library call a neighbouring slot, and every slot the library has no business calling is
 * a trap that is counted and named (slotRuntimeTraps, slotRuntimeLastTrap).
 *
 * It plays a fixed recording of SLOT_FRAMES frames, stepped: a frame becomes available once the
 * previous one and its bodies have been released. */
#define SLOT_RUNTIME_BUILDING
#include "slot_runtime.h"

#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#define SLOT_EXPORT __declspec(dllexport)
#else
#define SLOT_EXPORT __attribute__((visibility("default")))
#endif

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef void (*Slot)(void);

#define S_OK_ 0
#define E_FAIL_ ((HRESULT)0x80004005u)
#define E_PENDING_ ((HRESULT)0x8000000Au)
#define E_INVALIDARG_ ((HRESULT)0x80070057u)

/* The records, as the tables lay them out: 20 bytes each. */
typedef struct {
    int32_t jointType;
    float x, y, z;
    int32_t trackingState;
} JointRecord;
typedef struct {
    int32_t jointType;
    float x, y, z, w;
} OrientationRecord;
typedef struct {
    float x, y, z, w;
} PlaneRecord;
_Static_assert(sizeof(JointRecord) == 20, "Joint is 20 bytes");
_Static_assert(sizeof(OrientationRecord) == 20, "JointOrientation is 20 bytes");

/* Every object: the table first, then this fake's own fields. */
typedef struct Object {
    const Slot* table;
    atomic_int refs;
    int kind;
    int frame;    /* frames and bodies: the frame of the recording */
    int bodySlot; /* bodies: the slot 0..5 */
} Object;

enum { kSensor, kSource, kReader, kFrame, kBody, kKinds };
static const char* const kInterfaceNames[kKinds] = {"IKinectSensor", "IBodyFrameSource",
                                                    "IBodyFrameReader", "IBodyFrame", "IBody"};
enum { kSensorSlots = 21, kSourceSlots = 12, kReaderSlots = 10, kFrameSlots = 7, kBodySlots = 19 };

/* ----- counters */

static atomic_int traps;
static char lastTrap[64];
static atomic_int live;
static atomic_int releaseErrors;
static atomic_int beeps;
static atomic_int nextFrame;    /* the next frame to serve */
static atomic_int partsPending; /* the served frame and its bodies not yet released */
static atomic_int framesDone;

static void noteTrap(int kind, int slot) {
    snprintf(lastTrap, sizeof lastTrap, "%s slot %d", kInterfaceNames[kind], slot);
    atomic_fetch_add(&traps, 1);
}

/* ----- the recording: frame f has body slot 0 tracked (id kFirstId) and, from frame 2 on, body
 * slot 3 (id kSecondId); in frame 1 joint 7 of the first body is not tracked. */

static void recordedJoint(int frame, int slot, int joint, JointRecord* out) {
    out->jointType = joint;
    out->x = (slot == 0 ? 0.0f : 0.5f) + 0.01f * (float)joint;
    out->y = slotRuntimeJointY(frame, slot, joint);
    out->z = slot == 0 ? 2.0f : 2.5f;
    out->trackingState = (frame == 1 && slot == 0 && joint == 7) ? 0 : 2;
}

static int bodyIsTracked(int frame, int slot) { return slot == 0 || (slot == 3 && frame >= 2); }

/* ----- IUnknown */

static ULONG addRef(Object* self) {
    int count = atomic_load(&self->refs);
    do {
        if (count == 0) {
            atomic_fetch_add(&releaseErrors, 1);
            return 0;
        }
    } while (!atomic_compare_exchange_weak(&self->refs, &count, count + 1));
    return (ULONG)(count + 1);
}

static Object* handOut(Object* object, const Slot* table, int kind);

static ULONG release(Object* self) {
    int count = atomic_load(&self->refs);
    do {
        if (count == 0) {
            atomic_fetch_add(&releaseErrors, 1);
            return 0;
        }
    } while (!atomic_compare_exchange_weak(&self->refs, &count, count - 1));
    if (count == 1) {
        atomic_fetch_sub(&live, 1);
        if ((self->kind == kFrame || self->kind == kBody) &&
            atomic_fetch_sub(&partsPending, 1) == 1)
            atomic_fetch_add(&framesDone, 1);
    }
    return (ULONG)(count - 1);
}

/* ----- the objects: one of each kind but bodies, which come six per frame */

static Object sensor, source, reader, frameObject, bodies[6];
static Slot sensorTable[kSensorSlots], sourceTable[kSourceSlots], readerTable[kReaderSlots],
    frameTable[kFrameSlots], bodyTable[kBodySlots];

static Object* handOut(Object* object, const Slot* table, int kind) {
    object->table = table;
    object->kind = kind;
    atomic_store(&object->refs, 1);
    atomic_fetch_add(&live, 1);
    return object;
}

/* ----- IKinectSensor */

static HRESULT sensorOpen(Object* self) { return self == &sensor ? S_OK_ : E_FAIL_; }
static HRESULT sensorClose(Object* self) { return self == &sensor ? S_OK_ : E_FAIL_; }
static HRESULT sensorGetBodyFrameSource(Object* self, Object** out) {
    (void)self;
    if (out == NULL) return E_FAIL_;
    *out = handOut(&source, sourceTable, kSource);
    return S_OK_;
}

/* ----- IBodyFrameSource */

static HRESULT sourceOpenReader(Object* self, Object** out) {
    (void)self;
    if (out == NULL) return E_FAIL_;
    atomic_store(&nextFrame, 0);
    atomic_store(&framesDone, 0);
    *out = handOut(&reader, readerTable, kReader);
    return S_OK_;
}

/* ----- IBodyFrameReader */

static HRESULT readerAcquireLatestFrame(Object* self, Object** out) {
    (void)self;
    if (out == NULL) return E_FAIL_;
    if (atomic_load(&partsPending) != 0) return E_PENDING_;
    const int frame = atomic_load(&nextFrame);
    if (frame >= SLOT_FRAMES) return E_PENDING_;
    atomic_store(&nextFrame, frame + 1);
    atomic_store(&partsPending, 1);
    frameObject.frame = frame;
    *out = handOut(&frameObject, frameTable, kFrame);
    return S_OK_;
}

/* ----- IBodyFrame */

static HRESULT frameGetAndRefreshBodyData(Object* self, uint32_t capacity, Object** out) {
    if (capacity != 6 || out == NULL) return E_INVALIDARG_;
    atomic_fetch_add(&partsPending, 6);
    for (int slot = 0; slot < 6; ++slot) {
        bodies[slot].frame = self->frame;
        bodies[slot].bodySlot = slot;
        out[slot] = handOut(&bodies[slot], bodyTable, kBody);
    }
    return S_OK_;
}

static HRESULT frameGetFloorClipPlane(Object* self, PlaneRecord* out) {
    (void)self;
    out->x = 0.0f;
    out->y = 1.0f;
    out->z = 0.0f;
    out->w = 0.9f;
    return S_OK_;
}

/* ----- IBody */

static HRESULT bodyGetJoints(Object* self, uint32_t capacity, JointRecord* out) {
    if (capacity != 25) return E_INVALIDARG_;
    for (int joint = 0; joint < 25; ++joint)
        recordedJoint(self->frame, self->bodySlot, joint, &out[joint]);
    return S_OK_;
}

static HRESULT bodyGetJointOrientations(Object* self, uint32_t capacity, OrientationRecord* out) {
    (void)self;
    if (capacity != 25) return E_INVALIDARG_;
    for (int joint = 0; joint < 25; ++joint) {
        out[joint].jointType = joint;
        out[joint].x = 0.0f;
        out[joint].y = 0.6f;
        out[joint].z = 0.0f;
        out[joint].w = 0.8f;
    }
    return S_OK_;
}

static HRESULT bodyGetHandLeftState(Object* self, int32_t* out) {
    *out = self->bodySlot == 0 ? 2 : 4; /* Open, Lasso */
    return S_OK_;
}

static HRESULT bodyGetHandRightState(Object* self, int32_t* out) {
    *out = self->bodySlot == 0 ? 3 : 1; /* Closed, Not Tracked */
    return S_OK_;
}

static HRESULT bodyGetTrackingId(Object* self, uint64_t* out) {
    *out = self->bodySlot == 0 ? SLOT_FIRST_ID : SLOT_SECOND_ID;
    return S_OK_;
}

static HRESULT bodyGetIsTracked(Object* self, uint8_t* out) {
    *out = (uint8_t)bodyIsTracked(self->frame, self->bodySlot);
    return S_OK_;
}

/* ----- the traps: one function per interface and slot, so that each knows what it is */

#define TRAP(kind, slot)                        \
    static HRESULT trap_##kind##_##slot(void) { \
        noteTrap(kind, slot);                   \
        return E_FAIL_;                         \
    }
/* Written out by hand: clang-format does not settle on one layout for these. */
/* clang-format off */
#define TRAPS_7(kind) \
    TRAP(kind, 0) TRAP(kind, 1) TRAP(kind, 2) TRAP(kind, 3) TRAP(kind, 4) TRAP(kind, 5) \
    TRAP(kind, 6)
#define TRAPS_12(kind) \
    TRAPS_7(kind) TRAP(kind, 7) TRAP(kind, 8) TRAP(kind, 9) TRAP(kind, 10) TRAP(kind, 11)
#define TRAPS_21(kind) \
    TRAPS_12(kind) TRAP(kind, 12) TRAP(kind, 13) TRAP(kind, 14) TRAP(kind, 15) \
    TRAP(kind, 16) TRAP(kind, 17) TRAP(kind, 18) TRAP(kind, 19) TRAP(kind, 20)
/* clang-format on */
TRAPS_21(kSensor)
TRAPS_21(kSource)
TRAPS_21(kReader)
TRAPS_21(kFrame)
TRAPS_21(kBody)

#define T(kind, slot) (Slot) trap_##kind##_##slot
#define TRAP_ROW(kind)                                                                      \
    {                                                                                       \
        T(kind, 0), T(kind, 1), T(kind, 2), T(kind, 3), T(kind, 4), T(kind, 5), T(kind, 6), \
            T(kind, 7), T(kind, 8), T(kind, 9), T(kind, 10), T(kind, 11), T(kind, 12),      \
            T(kind, 13), T(kind, 14), T(kind, 15), T(kind, 16), T(kind, 17), T(kind, 18),   \
            T(kind, 19), T(kind, 20)                                                        \
    }
static const Slot kTraps[kKinds][21] = {TRAP_ROW(kSensor), TRAP_ROW(kSource), TRAP_ROW(kReader),
                                        TRAP_ROW(kFrame), TRAP_ROW(kBody)};

/* Every slot a trap, then the methods the library calls placed at their slot numbers. Slot 0,
 * QueryInterface, stays a trap: the library never asks for another interface. */
static void fillTables(void) {
    memcpy(sensorTable, kTraps[kSensor], sizeof sensorTable);
    memcpy(sourceTable, kTraps[kSource], sizeof sourceTable);
    memcpy(readerTable, kTraps[kReader], sizeof readerTable);
    memcpy(frameTable, kTraps[kFrame], sizeof frameTable);
    memcpy(bodyTable, kTraps[kBody], sizeof bodyTable);
    Slot* const tables[kKinds] = {sensorTable, sourceTable, readerTable, frameTable, bodyTable};
    for (int kind = 0; kind < kKinds; ++kind) {
        tables[kind][1] = (Slot)addRef;
        tables[kind][2] = (Slot)release;
    }
    sensorTable[6] = (Slot)sensorOpen;
    sensorTable[7] = (Slot)sensorClose;
    sensorTable[12] = (Slot)sensorGetBodyFrameSource;
    sourceTable[8] = (Slot)sourceOpenReader;
    readerTable[6] = (Slot)readerAcquireLatestFrame;
    frameTable[3] = (Slot)frameGetAndRefreshBodyData;
    frameTable[4] = (Slot)frameGetFloorClipPlane;
    bodyTable[3] = (Slot)bodyGetJoints;
    bodyTable[4] = (Slot)bodyGetJointOrientations;
    bodyTable[9] = (Slot)bodyGetHandLeftState;
    bodyTable[11] = (Slot)bodyGetHandRightState;
    bodyTable[14] = (Slot)bodyGetTrackingId;
    bodyTable[15] = (Slot)bodyGetIsTracked;
}

/* ----- exports */

static int countBeep(unsigned type) {
    (void)type;
    atomic_fetch_add(&beeps, 1);
    return 1;
}

#if defined(_WIN32)
/* slot_runtime_beep_windows.cpp: the caller's imports of user32's MessageBeep come here. */
void slotRuntimeRedirectBeeps(const void* caller, int (*replacement)(unsigned));
#endif

SLOT_EXPORT HRESULT GetDefaultKinectSensor(Object** out) {
#if defined(_WIN32)
    slotRuntimeRedirectBeeps(__builtin_return_address(0), countBeep);
#endif
    if (out == NULL) return E_FAIL_;
    fillTables();
    *out = handOut(&sensor, sensorTable, kSensor);
    return S_OK_;
}

/* Where the platform has no MessageBeep, the library passes its beeps to the runtime's. */
SLOT_EXPORT int MessageBeep(unsigned type) { return countBeep(type); }

SLOT_EXPORT int slotRuntimeTraps(void) { return atomic_load(&traps); }
SLOT_EXPORT const char* slotRuntimeLastTrap(void) { return lastTrap; }
SLOT_EXPORT int slotRuntimeLiveObjects(void) { return atomic_load(&live); }
SLOT_EXPORT int slotRuntimeReleaseErrors(void) { return atomic_load(&releaseErrors); }
SLOT_EXPORT int slotRuntimeBeeps(void) { return atomic_load(&beeps); }
SLOT_EXPORT int slotRuntimeFramesDone(void) { return atomic_load(&framesDone); }
