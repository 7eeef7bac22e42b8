// The sensor runtime's binary interface: the one entry function, the reference-counted
// interfaces it hands out, and the records they fill, under the runtime's own names. The
// interfaces carry every vtable slot of the vendor runtime in its order (IUnknown's three
// first), including the methods the library never calls, so that a pointer the vendor's
// Kinect20.dll hands out can be called through them. The library loads the runtime at run
// time and links nothing of it; the simulated runtime implements these same interfaces.
//
// No file that includes this one may include <windows.h>: the names (HRESULT, IUnknown, GUID)
// are the runtime's and would clash with the system's declarations of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert(sizeof(void*) == 8, "the runtime's layout is declared for 64-bit builds");

// 32-bit on every platform, as the runtime defines them.
using HRESULT = std::int32_t;
using BOOLEAN = std::uint8_t;
using UINT = std::uint32_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
#if defined(_WIN32)
using WCHAR = wchar_t;
#else
using WCHAR = char16_t;
#endif
// A signed pointer-sized integer naming an event.
using WAITABLE_HANDLE = std::intptr_t;
using TIMESPAN = INT64;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
inline constexpr HRESULT E_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000Eu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);

constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

// ----- interface identifiers

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int k = 0; k < 8; ++k) {
        if (a.Data4[k] != b.Data4[k]) return false;
    }
    return true;
}

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IKinectSensor = {
    0x3C6EBA94, 0x0DE1, 0x4360, {0xB6, 0xD4, 0x65, 0x3A, 0x10, 0x79, 0x4C, 0x8B}};
inline constexpr IID IID_IBodyFrameSource = {
    0xBB94A78A, 0x458C, 0x4608, {0xAC, 0x69, 0x34, 0xFE, 0xAD, 0x1E, 0x3B, 0xAE}};
inline constexpr IID IID_IBodyFrameReader = {
    0x45532DF5, 0xA63C, 0x418F, {0xA3, 0x9F, 0xC5, 0x67, 0x93, 0x6B, 0xC0, 0x51}};
inline constexpr IID IID_IBodyFrame = {
    0x52884F1F, 0x94D7, 0x4B57, {0xBF, 0x87, 0x92, 0x26, 0x95, 0x09, 0x80, 0xD5}};
inline constexpr IID IID_IBody = {
    0x46AEF731, 0x98B0, 0x4D18, {0x82, 0x7B, 0x93, 0x37, 0x58, 0x67, 0x8F, 0x4A}};
inline constexpr IID IID_IBodyFrameArrivedEventArgs = {
    0xBF5CCA0E, 0x00C1, 0x4D48, {0x83, 0x7F, 0xAB, 0x92, 0x1E, 0x6A, 0xEE, 0x01}};
inline constexpr IID IID_IBodyFrameReference = {
    0xC3A1733C, 0x5F84, 0x443B, {0x96, 0x59, 0x2F, 0x2B, 0xE2, 0x50, 0xC9, 0x7D}};

// ----- enumerations: 32-bit, as the runtime's plain C enums are. A fixed underlying type
// keeps every value the runtime may write representable.

enum _JointType : std::int32_t {
    JointType_SpineBase = 0,
    JointType_SpineMid = 1,
    JointType_Neck = 2,
    JointType_Head = 3,
    JointType_ShoulderLeft = 4,
    JointType_ElbowLeft = 5,
    JointType_WristLeft = 6,
    JointType_HandLeft = 7,
    JointType_ShoulderRight = 8,
    JointType_ElbowRight = 9,
    JointType_WristRight = 10,
    JointType_HandRight = 11,
    JointType_HipLeft = 12,
    JointType_KneeLeft = 13,
    JointType_AnkleLeft = 14,
    JointType_FootLeft = 15,
    JointType_HipRight = 16,
    JointType_KneeRight = 17,
    JointType_AnkleRight = 18,
    JointType_FootRight = 19,
    JointType_SpineShoulder = 20,
    JointType_HandTipLeft = 21,
    JointType_ThumbLeft = 22,
    JointType_HandTipRight = 23,
    JointType_ThumbRight = 24,
    JointType_Count = 25,
};
using JointType = _JointType;

enum _TrackingState : std::int32_t {
    TrackingState_NotTracked = 0,
    TrackingState_Inferred = 1,
    TrackingState_Tracked = 2,
};
using TrackingState = _TrackingState;

enum _HandState : std::int32_t {
    HandState_Unknown = 0,
    HandState_NotTracked = 1,
    HandState_Open = 2,
    HandState_Closed = 3,
    HandState_Lasso = 4,
};
using HandState = _HandState;

// How sure the runtime is of a hand's state.
enum _TrackingConfidence : std::int32_t {
    TrackingConfidence_Low = 0,
    TrackingConfidence_High = 1,
};
using TrackingConfidence = _TrackingConfidence;

enum _DetectionResult : std::int32_t {
    DetectionResult_Unknown = 0,
    DetectionResult_No = 1,
    DetectionResult_Maybe = 2,
    DetectionResult_Yes = 3,
};
using DetectionResult = _DetectionResult;

// Bits of IBody::get_ClippedEdges.
enum _FrameEdges : std::int32_t {
    FrameEdge_None = 0,
    FrameEdge_Right = 0x1,
    FrameEdge_Left = 0x2,
    FrameEdge_Top = 0x4,
    FrameEdge_Bottom = 0x8,
};
using FrameEdges = _FrameEdges;

enum _Expression : std::int32_t { Expression_Count = 2 };
enum _Activity : std::int32_t { Activity_Count = 5 };
enum _Appearance : std::int32_t { Appearance_Count = 1 };

// The body bit of IKinectSensor::OpenMultiSourceFrameReader's source set.
enum _FrameSourceTypes : std::int32_t { FrameSourceTypes_Body = 0x20 };

// Six body slots per frame.
inline constexpr UINT BODY_COUNT = 6;

// ----- records

struct Vector4 {
    float x;
    float y;
    float z;
    float w;
};

struct CameraSpacePoint {
    float X;
    float Y;
    float Z;
};

struct PointF {
    float X;
    float Y;
};

// Members name their enumeration by its tag: the member names hide the type names.
struct Joint {
    _JointType JointType;
    CameraSpacePoint Position;
    _TrackingState TrackingState;
};

struct JointOrientation {
    _JointType JointType;
    Vector4 Orientation;
};

static_assert(sizeof(_JointType) == 4 && sizeof(_TrackingState) == 4 && sizeof(_HandState) == 4 &&
              sizeof(_TrackingConfidence) == 4 && sizeof(_DetectionResult) == 4);
static_assert(sizeof(BOOLEAN) == 1 && sizeof(WAITABLE_HANDLE) == 8 && sizeof(TIMESPAN) == 8);
#if defined(_WIN32)
static_assert(sizeof(WCHAR) == 2);
#endif
static_assert(sizeof(GUID) == 16);
static_assert(sizeof(Vector4) == 16 && alignof(Vector4) == 4);
static_assert(offsetof(Vector4, x) == 0 && offsetof(Vector4, y) == 4 && offsetof(Vector4, z) == 8 &&
              offsetof(Vector4, w) == 12);
static_assert(sizeof(CameraSpacePoint) == 12 && alignof(CameraSpacePoint) == 4);
static_assert(offsetof(CameraSpacePoint, X) == 0 && offsetof(CameraSpacePoint, Y) == 4 &&
              offsetof(CameraSpacePoint, Z) == 8);
static_assert(sizeof(PointF) == 8 && offsetof(PointF, X) == 0 && offsetof(PointF, Y) == 4);
static_assert(sizeof(Joint) == 20 && alignof(Joint) == 4);
static_assert(offsetof(Joint, JointType) == 0 && offsetof(Joint, Position) == 4 &&
              offsetof(Joint, TrackingState) == 16);
static_assert(sizeof(JointOrientation) == 20 && alignof(JointOrientation) == 4);
static_assert(offsetof(JointOrientation, JointType) == 0 &&
              offsetof(JointOrientation, Orientation) == 4);

// ----- interfaces

// The runtime's methods are STDMETHODCALLTYPE: __stdcall, which 64-bit compilers ignore, so
// a C++ virtual call and the runtime's C-style call are the same Microsoft x64 call there.
#define QUORVEL_RUNTIME_CALL

// Interfaces the library never receives: only their pointers appear in the slots below.
struct IIsAvailableChangedEventArgs;
struct IColorFrameSource;
struct IDepthFrameSource;
struct IBodyIndexFrameSource;
struct IInfraredFrameSource;
struct ILongExposureInfraredFrameSource;
struct IAudioSource;
struct IMultiSourceFrameReader;
struct ICoordinateMapper;
struct IFrameCapturedEventArgs;
struct IBodyFrameArrivedEventArgs;
struct IBodyFrameReference;

// Pure virtual methods in slot order, and no virtual destructor: g++ would add two slots for
// one. An object is destroyed by its own last Release. The slot numbers are in the comments.
class IUnknown {
public:
    virtual HRESULT QUORVEL_RUNTIME_CALL QueryInterface(REFIID riid, void** object) = 0;  // 0
    virtual ULONG QUORVEL_RUNTIME_CALL AddRef() = 0;                                      // 1
    virtual ULONG QUORVEL_RUNTIME_CALL Release() = 0;                                     // 2

protected:
    ~IUnknown() = default;
};

class IBodyFrameSource;

class IKinectSensor : public IUnknown {
public:
    virtual HRESULT QUORVEL_RUNTIME_CALL
    SubscribeIsAvailableChanged(WAITABLE_HANDLE* waitableHandle) = 0;  // 3
    virtual HRESULT QUORVEL_RUNTIME_CALL
    UnsubscribeIsAvailableChanged(WAITABLE_HANDLE waitableHandle) = 0;  // 4
    virtual HRESULT QUORVEL_RUNTIME_CALL GetIsAvailableChangedEventData(
        WAITABLE_HANDLE waitableHandle, IIsAvailableChangedEventArgs** eventData) = 0;  // 5
    virtual HRESULT QUORVEL_RUNTIME_CALL Open() = 0;                                    // 6
    virtual HRESULT QUORVEL_RUNTIME_CALL Close() = 0;                                   // 7
    virtual HRESULT QUORVEL_RUNTIME_CALL get_IsOpen(BOOLEAN* isOpen) = 0;               // 8
    virtual HRESULT QUORVEL_RUNTIME_CALL get_IsAvailable(BOOLEAN* isAvailable) = 0;     // 9
    virtual HRESULT QUORVEL_RUNTIME_CALL
    get_ColorFrameSource(IColorFrameSource** colorFrameSource) = 0;  // 10
    virtual HRESULT QUORVEL_RUNTIME_CALL
    get_DepthFrameSource(IDepthFrameSource** depthFrameSource) = 0;  // 11
    virtual HRESULT QUORVEL_RUNTIME_CALL
    get_BodyFrameSource(IBodyFrameSource** bodyFrameSource) = 0;  // 12
    virtual HRESULT QUORVEL_RUNTIME_CALL
    get_BodyIndexFrameSource(IBodyIndexFrameSource** bodyIndexFrameSource) = 0;  // 13
    virtual HRESULT QUORVEL_RUNTIME_CALL
    get_InfraredFrameSource(IInfraredFrameSource** infraredFrameSource) = 0;  // 14
    virtual HRESULT QUORVEL_RUNTIME_CALL get_LongExposureInfraredFrameSource(
        ILongExposureInfraredFrameSource** longExposureInfraredFrameSource) = 0;           // 15
    virtual HRESULT QUORVEL_RUNTIME_CALL get_AudioSource(IAudioSource** audioSource) = 0;  // 16
    virtual HRESULT QUORVEL_RUNTIME_CALL OpenMultiSourceFrameReader(
        DWORD enabledFrameSourceTypes, IMultiSourceFrameReader** multiSourceFrameReader) = 0;  // 17
    virtual HRESULT QUORVEL_RUNTIME_CALL
    get_CoordinateMapper(ICoordinateMapper** coordinateMapper) = 0;  // 18
    virtual HRESULT QUORVEL_RUNTIME_CALL get_UniqueKinectId(UINT bufferSize,
                                                            WCHAR* uniqueKinectId) = 0;    // 19
    virtual HRESULT QUORVEL_RUNTIME_CALL get_KinectCapabilities(DWORD* capabilities) = 0;  // 20

protected:
    ~IKinectSensor() = default;
};

class IBodyFrameReader;

class IBodyFrameSource : public IUnknown {
public:
    virtual HRESULT QUORVEL_RUNTIME_CALL
    SubscribeFrameCaptured(WAITABLE_HANDLE* waitableHandle) = 0;  // 3
    virtual HRESULT QUORVEL_RUNTIME_CALL
    UnsubscribeFrameCaptured(WAITABLE_HANDLE waitableHandle) = 0;  // 4
    virtual HRESULT QUORVEL_RUNTIME_CALL GetFrameCapturedEventData(
        WAITABLE_HANDLE waitableHandle, IFrameCapturedEventArgs** eventData) = 0;       // 5
    virtual HRESULT QUORVEL_RUNTIME_CALL get_IsActive(BOOLEAN* isActive) = 0;           // 6
    virtual HRESULT QUORVEL_RUNTIME_CALL get_BodyCount(INT32* bodyCount) = 0;           // 7
    virtual HRESULT QUORVEL_RUNTIME_CALL OpenReader(IBodyFrameReader** reader) = 0;     // 8
    virtual HRESULT QUORVEL_RUNTIME_CALL get_KinectSensor(IKinectSensor** sensor) = 0;  // 9
    virtual HRESULT QUORVEL_RUNTIME_CALL OverrideHandTracking(UINT64 trackingId) = 0;   // 10
    virtual HRESULT QUORVEL_RUNTIME_CALL
    OverrideAndReplaceHandTracking(UINT64 oldTrackingId,
                                   UINT64 newTrackingId) = 0;  // 11

protected:
    ~IBodyFrameSource() = default;
};

class IBodyFrame;

class IBodyFrameReader : public IUnknown {
public:
    virtual HRESULT QUORVEL_RUNTIME_CALL
    SubscribeFrameArrived(WAITABLE_HANDLE* waitableHandle) = 0;  // 3
    virtual HRESULT QUORVEL_RUNTIME_CALL
    UnsubscribeFrameArrived(WAITABLE_HANDLE waitableHandle) = 0;  // 4
    virtual HRESULT QUORVEL_RUNTIME_CALL GetFrameArrivedEventData(
        WAITABLE_HANDLE waitableHandle, IBodyFrameArrivedEventArgs** eventData) = 0;      // 5
    virtual HRESULT QUORVEL_RUNTIME_CALL AcquireLatestFrame(IBodyFrame** bodyFrame) = 0;  // 6
    virtual HRESULT QUORVEL_RUNTIME_CALL get_IsPaused(BOOLEAN* isPaused) = 0;             // 7
    virtual HRESULT QUORVEL_RUNTIME_CALL put_IsPaused(BOOLEAN isPaused) = 0;              // 8
    virtual HRESULT QUORVEL_RUNTIME_CALL
    get_BodyFrameSource(IBodyFrameSource** bodyFrameSource) = 0;  // 9

protected:
    ~IBodyFrameReader() = default;
};

class IBody;

class IBodyFrame : public IUnknown {
public:
    // bodies: `capacity` pointers, each null or a body that the call replaces.
    virtual HRESULT QUORVEL_RUNTIME_CALL GetAndRefreshBodyData(UINT capacity,
                                                               IBody** bodies) = 0;        // 3
    virtual HRESULT QUORVEL_RUNTIME_CALL get_FloorClipPlane(Vector4* floorClipPlane) = 0;  // 4
    virtual HRESULT QUORVEL_RUNTIME_CALL get_RelativeTime(TIMESPAN* relativeTime) = 0;     // 5
    virtual HRESULT QUORVEL_RUNTIME_CALL
    get_BodyFrameSource(IBodyFrameSource** bodyFrameSource) = 0;  // 6

protected:
    ~IBodyFrame() = default;
};

class IBody : public IUnknown {
public:
    // capacity must be JointType_Count; every record is written.
    virtual HRESULT QUORVEL_RUNTIME_CALL GetJoints(UINT capacity, Joint* joints) = 0;  // 3
    virtual HRESULT QUORVEL_RUNTIME_CALL
    GetJointOrientations(UINT capacity,
                         JointOrientation* jointOrientations) = 0;                           // 4
    virtual HRESULT QUORVEL_RUNTIME_CALL get_Engaged(DetectionResult* detectionResult) = 0;  // 5
    virtual HRESULT QUORVEL_RUNTIME_CALL
    GetExpressionDetectionResults(UINT capacity,
                                  DetectionResult* results) = 0;  // 6
    virtual HRESULT QUORVEL_RUNTIME_CALL
    GetActivityDetectionResults(UINT capacity,
                                DetectionResult* results) = 0;  // 7
    virtual HRESULT QUORVEL_RUNTIME_CALL
    GetAppearanceDetectionResults(UINT capacity,
                                  DetectionResult* results) = 0;                       // 8
    virtual HRESULT QUORVEL_RUNTIME_CALL get_HandLeftState(HandState* handState) = 0;  // 9
    virtual HRESULT QUORVEL_RUNTIME_CALL
    get_HandLeftConfidence(TrackingConfidence* confidence) = 0;                         // 10
    virtual HRESULT QUORVEL_RUNTIME_CALL get_HandRightState(HandState* handState) = 0;  // 11
    virtual HRESULT QUORVEL_RUNTIME_CALL
    get_HandRightConfidence(TrackingConfidence* confidence) = 0;                       // 12
    virtual HRESULT QUORVEL_RUNTIME_CALL get_ClippedEdges(DWORD* clippedEdges) = 0;    // 13
    virtual HRESULT QUORVEL_RUNTIME_CALL get_TrackingId(UINT64* trackingId) = 0;       // 14
    virtual HRESULT QUORVEL_RUNTIME_CALL get_IsTracked(BOOLEAN* tracked) = 0;          // 15
    virtual HRESULT QUORVEL_RUNTIME_CALL get_IsRestricted(BOOLEAN* isRestricted) = 0;  // 16
    virtual HRESULT QUORVEL_RUNTIME_CALL get_Lean(PointF* amount) = 0;                 // 17
    virtual HRESULT QUORVEL_RUNTIME_CALL
    get_LeanTrackingState(TrackingState* trackingState) = 0;  // 18

protected:
    ~IBody() = default;
};

// Each interface's own identifier, for QueryInterface.
template <class Interface>
inline constexpr const IID& interfaceIdOf = IID_IUnknown;
template <>
inline constexpr const IID& interfaceIdOf<IKinectSensor> = IID_IKinectSensor;
template <>
inline constexpr const IID& interfaceIdOf<IBodyFrameSource> = IID_IBodyFrameSource;
template <>
inline constexpr const IID& interfaceIdOf<IBodyFrameReader> = IID_IBodyFrameReader;
template <>
inline constexpr const IID& interfaceIdOf<IBodyFrame> = IID_IBodyFrame;
template <>
inline constexpr const IID& interfaceIdOf<IBody> = IID_IBody;

// ----- the entry function

// HRESULT GetDefaultKinectSensor(IKinectSensor**), C linkage, exported under this plain name.
// The library finds it by name in the runtime it loads.
inline constexpr const char kGetDefaultKinectSensorName[] = "GetDefaultKinectSensor";
using GetDefaultKinectSensorFunction =
    HRESULT(QUORVEL_RUNTIME_CALL*)(IKinectSensor** defaultKinectSensor);

#if defined(_WIN32)
#define QUORVEL_RUNTIME_EXPORT __declspec(dllexport)
#else
#define QUORVEL_RUNTIME_EXPORT __attribute__((visibility("default")))
#endif
