// The sensor runtime as the library uses it: the one entry function, the reference-counted
// interfaces it hands out, and the records they fill. Declared from what the library calls,
// under the runtime's own names, so the same library sources compile against the vendor's
// declarations. The simulated runtime implements exactly these.
#pragma once

#if defined(QUORVEL_VENDOR_RUNTIME)
// Built against the vendor's installed SDK (QUORVEL_RUNTIME=vendor): its own declarations.
#include <windows.h>
#include <Kinect.h>
#else

#include <cstdint>

// 32-bit on every platform, as the runtime defines it.
using HRESULT = std::int32_t;
using BOOLEAN = std::uint8_t;
using UINT = std::uint32_t;
using UINT64 = std::uint64_t;
using ULONG = std::uint32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
inline constexpr HRESULT E_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000Eu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

// The runtime's enumerations carry whatever 32-bit value the runtime writes; a fixed
// underlying type keeps every such value representable.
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

// Six body slots per frame.
inline constexpr UINT BODY_COUNT = 6;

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

// COM-style interfaces: pure virtual methods, one reference given back by Release, no
// virtual destructor (an object is destroyed by its own Release).
class IUnknownLike {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknownLike() = default;
};

class IBody : public IUnknownLike {
public:
    virtual HRESULT get_IsTracked(BOOLEAN* tracked) = 0;
    virtual HRESULT get_TrackingId(UINT64* trackingId) = 0;
    virtual HRESULT GetJoints(UINT capacity, Joint* joints) = 0;
    virtual HRESULT GetJointOrientations(UINT capacity, JointOrientation* jointOrientations) = 0;
    virtual HRESULT get_HandLeftState(HandState* handState) = 0;
    virtual HRESULT get_HandRightState(HandState* handState) = 0;

protected:
    ~IBody() = default;
};

class IBodyFrame : public IUnknownLike {
public:
    virtual HRESULT GetAndRefreshBodyData(UINT capacity, IBody** bodies) = 0;
    virtual HRESULT get_FloorClipPlane(Vector4* floorClipPlane) = 0;

protected:
    ~IBodyFrame() = default;
};

class IBodyFrameReader : public IUnknownLike {
public:
    virtual HRESULT AcquireLatestFrame(IBodyFrame** bodyFrame) = 0;

protected:
    ~IBodyFrameReader() = default;
};

class IBodyFrameSource : public IUnknownLike {
public:
    virtual HRESULT OpenReader(IBodyFrameReader** reader) = 0;

protected:
    ~IBodyFrameSource() = default;
};

class IKinectSensor : public IUnknownLike {
public:
    virtual HRESULT Open() = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT get_BodyFrameSource(IBodyFrameSource** bodyFrameSource) = 0;

protected:
    ~IKinectSensor() = default;
};

#if defined(_WIN32)
#define QUORVEL_RUNTIME_IMPORT __declspec(dllimport)
#define QUORVEL_RUNTIME_EXPORT __declspec(dllexport)
#else
#define QUORVEL_RUNTIME_IMPORT __attribute__((visibility("default")))
#define QUORVEL_RUNTIME_EXPORT __attribute__((visibility("default")))
#endif

#if defined(QUORVEL_BUILDING_RUNTIME)
#define QUORVEL_RUNTIME_API QUORVEL_RUNTIME_EXPORT
#else
#define QUORVEL_RUNTIME_API QUORVEL_RUNTIME_IMPORT
#endif

extern "C" {
// Writes the default sensor into *defaultKinectSensor; non-null on success.
QUORVEL_RUNTIME_API HRESULT GetDefaultKinectSensor(IKinectSensor** defaultKinectSensor);
}

#endif  // QUORVEL_VENDOR_RUNTIME
