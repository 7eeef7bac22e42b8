// The simulated runtime's objects and the one state they share: what is loaded, how it is
// paced, the runs, the counters and the object pools. One mutex guards the shared state; the
// body getters and reference counts work without it, so that a frame costs three lock
// acquisitions (acquire, body data, last release) however many calls the reader makes.
#pragma once

#include "object_pool.h"
#include "recording.h"
#include "sensor_runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::sim {

inline constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);  // E_INVALIDARG

class Simulator;
Simulator& simulator();

// What every method the library does not use answers: E_NOTIMPL, counted
// (quorvelSimNotImplementedCalls).
HRESULT notImplemented();

// Reference counting shared by all objects: a Release with no reference left is counted as an
// error and changes nothing, and so is an AddRef on a dead object (it must not revive it).
// QueryInterface answers for IUnknown and the object's own interface, with a reference.
template <class Interface>
class Counted : public Interface {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    bool alive() const { return refs_.load(std::memory_order_acquire) != 0; }
    void handOut() { refs_.store(1, std::memory_order_release); }

protected:
    virtual void lastReleased() = 0;

    std::atomic<ULONG> refs_{0};
};

// One playback of a recording, from an OpenReader on. Fields below the line are guarded by the
// simulator's mutex.
struct Run {
    std::shared_ptr<const Recording> recording;
    int pacing = 0;
    bool loop = false;
    // ---
    std::uint64_t next = 0;  // position of the next frame not yet served: pass * frames + index
    int inFlight = 0;        // frames served whose frame or bodies are still live
    int served = 0;
    bool started = false;
    std::chrono::steady_clock::time_point start{};
    bool drained = false;
};

class FrameObject;

class BodyObject final : public Counted<IBody> {
public:
    HRESULT get_IsTracked(BOOLEAN* tracked) override;
    HRESULT get_TrackingId(UINT64* trackingId) override;
    HRESULT GetJoints(UINT capacity, Joint* joints) override;
    HRESULT GetJointOrientations(UINT capacity, JointOrientation* jointOrientations) override;
    HRESULT get_HandLeftState(HandState* handState) override;
    HRESULT get_HandRightState(HandState* handState) override;

    HRESULT get_Engaged(DetectionResult*) override { return notImplemented(); }
    HRESULT GetExpressionDetectionResults(UINT, DetectionResult*) override {
        return notImplemented();
    }
    HRESULT GetActivityDetectionResults(UINT, DetectionResult*) override {
        return notImplemented();
    }
    HRESULT GetAppearanceDetectionResults(UINT, DetectionResult*) override {
        return notImplemented();
    }
    HRESULT get_HandLeftConfidence(TrackingConfidence*) override { return notImplemented(); }
    HRESULT get_HandRightConfidence(TrackingConfidence*) override { return notImplemented(); }
    HRESULT get_ClippedEdges(DWORD*) override { return notImplemented(); }
    HRESULT get_IsRestricted(BOOLEAN*) override { return notImplemented(); }
    HRESULT get_Lean(PointF*) override { return notImplemented(); }
    HRESULT get_LeanTrackingState(TrackingState*) override { return notImplemented(); }

    FrameObject* frame = nullptr;
    const BodyRecord* record = nullptr;

protected:
    void lastReleased() override;
};

// A served frame. It returns to its pool together with its bodies once the frame and every body
// it handed out are released (`pending` counts them); only then does the frame count as done
// for pacing.
class FrameObject final : public Counted<IBodyFrame> {
public:
    HRESULT GetAndRefreshBodyData(UINT capacity, IBody** bodies) override;
    HRESULT get_FloorClipPlane(Vector4* floorClipPlane) override;

    HRESULT get_RelativeTime(TIMESPAN*) override { return notImplemented(); }
    HRESULT get_BodyFrameSource(IBodyFrameSource**) override { return notImplemented(); }

    std::shared_ptr<Run> run;
    const FrameRecord* record = nullptr;
    std::uint64_t position = 0;
    std::atomic<int> pending{0};
    std::vector<BodyObject*> bodies;

    void partReleased();

protected:
    void lastReleased() override { partReleased(); }
};

class ReaderObject final : public Counted<IBodyFrameReader> {
public:
    HRESULT AcquireLatestFrame(IBodyFrame** bodyFrame) override;

    HRESULT SubscribeFrameArrived(WAITABLE_HANDLE*) override { return notImplemented(); }
    HRESULT UnsubscribeFrameArrived(WAITABLE_HANDLE) override { return notImplemented(); }
    HRESULT GetFrameArrivedEventData(WAITABLE_HANDLE, IBodyFrameArrivedEventArgs**) override {
        return notImplemented();
    }
    HRESULT get_IsPaused(BOOLEAN*) override { return notImplemented(); }
    HRESULT put_IsPaused(BOOLEAN) override { return notImplemented(); }
    HRESULT get_BodyFrameSource(IBodyFrameSource**) override { return notImplemented(); }

    std::shared_ptr<Run> run;

protected:
    void lastReleased() override;
};

class SourceObject final : public Counted<IBodyFrameSource> {
public:
    HRESULT OpenReader(IBodyFrameReader** reader) override;

    HRESULT SubscribeFrameCaptured(WAITABLE_HANDLE*) override { return notImplemented(); }
    HRESULT UnsubscribeFrameCaptured(WAITABLE_HANDLE) override { return notImplemented(); }
    HRESULT GetFrameCapturedEventData(WAITABLE_HANDLE, IFrameCapturedEventArgs**) override {
        return notImplemented();
    }
    HRESULT get_IsActive(BOOLEAN*) override { return notImplemented(); }
    HRESULT get_BodyCount(INT32*) override { return notImplemented(); }
    HRESULT get_KinectSensor(IKinectSensor**) override { return notImplemented(); }
    HRESULT OverrideHandTracking(UINT64) override { return notImplemented(); }
    HRESULT OverrideAndReplaceHandTracking(UINT64, UINT64) override { return notImplemented(); }

protected:
    void lastReleased() override;
};

class SensorObject final : public Counted<IKinectSensor> {
public:
    HRESULT Open() override;
    HRESULT Close() override;
    HRESULT get_BodyFrameSource(IBodyFrameSource** bodyFrameSource) override;

    HRESULT SubscribeIsAvailableChanged(WAITABLE_HANDLE*) override { return notImplemented(); }
    HRESULT UnsubscribeIsAvailableChanged(WAITABLE_HANDLE) override { return notImplemented(); }
    HRESULT GetIsAvailableChangedEventData(WAITABLE_HANDLE,
                                           IIsAvailableChangedEventArgs**) override {
        return notImplemented();
    }
    HRESULT get_IsOpen(BOOLEAN*) override { return notImplemented(); }
    HRESULT get_IsAvailable(BOOLEAN*) override { return notImplemented(); }
    HRESULT get_ColorFrameSource(IColorFrameSource**) override { return notImplemented(); }
    HRESULT get_DepthFrameSource(IDepthFrameSource**) override { return notImplemented(); }
    HRESULT get_BodyIndexFrameSource(IBodyIndexFrameSource**) override { return notImplemented(); }
    HRESULT get_InfraredFrameSource(IInfraredFrameSource**) override { return notImplemented(); }
    HRESULT get_LongExposureInfraredFrameSource(ILongExposureInfraredFrameSource**) override {
        return notImplemented();
    }
    HRESULT get_AudioSource(IAudioSource**) override { return notImplemented(); }
    HRESULT OpenMultiSourceFrameReader(DWORD, IMultiSourceFrameReader**) override {
        return notImplemented();
    }
    HRESULT get_CoordinateMapper(ICoordinateMapper**) override { return notImplemented(); }
    HRESULT get_UniqueKinectId(UINT, WCHAR*) override { return notImplemented(); }
    HRESULT get_KinectCapabilities(DWORD*) override { return notImplemented(); }

protected:
    void lastReleased() override;
};

// Operations that quorvelSimFailNext can make fail.
enum Operation { kOpGetDefaultSensor, kOpOpen, kOpGetSource, kOpOpenReader, kOpCount };

class Simulator {
public:
    std::mutex mutex;
    std::condition_variable changed;

    // Guarded by mutex.
    std::shared_ptr<const Recording> apiRecording;  // quorvelSimLoad / quorvelSimUseDefault
    std::shared_ptr<const Recording>
        envRecording;    // QUORVEL_SIM_RECORDING at GetDefaultKinectSensor
    int apiPacing = -1;  // -1: not set
    bool loop = false;
    HRESULT failNext[kOpCount] = {};
    std::shared_ptr<Run> currentRun;
    ObjectPool<SensorObject> sensors{4};
    ObjectPool<SourceObject> sources{4};
    ObjectPool<ReaderObject> readers{4};
    ObjectPool<FrameObject> frames{16};
    ObjectPool<BodyObject> bodies{16 * BODY_COUNT};

    std::atomic<int> liveObjects{0};
    std::atomic<int> releaseErrors{0};
    std::atomic<int> beeps{0};
    std::atomic<int> notImplementedCalls{0};

    // The pending failure of `op`, cleared; 0 when none. Takes the lock.
    HRESULT takeFailure(Operation op);
    // Under the lock: a new object of the pool's kind, counted live.
    template <class T>
    T* handOut(ObjectPool<T>& pool) {
        T* object = pool.take();
        object->handOut();
        liveObjects.fetch_add(1, std::memory_order_relaxed);
        return object;
    }

    HRESULT acquire(const std::shared_ptr<Run>& run, IBodyFrame** bodyFrame);
    std::shared_ptr<Run> startRun();
    void frameDone(FrameObject* frame);
};

// The built-in default session, generated on first use.
std::shared_ptr<const Recording> defaultSession();

}  // namespace quorvel::sim
