/*
 * Plays a recording through reference-counted objects in the COM manner: the sensor hands out a
 * source, the source opens a reader, the reader acquires frames, and a frame fills in body
 * handles. OpenReader fixes the recording, pacing and loop setting in a Run, which the reader
 * shares with the frames it serves. The objects come from pools in the single Simulator, whose
 * mutex guards the pools and the progress of each run. A frame and its bodies go back to their
 * pools together, once the frame's count of pending parts reaches zero.
 */
#include "simulator.h"

#include "quorvel_sim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvel::sim {

Simulator& simulator() {
    // Never destroyed: a host may release objects while the process exits.
    static Simulator* instance = new Simulator;
    return *instance;
}

namespace {

// Stands behind the body slots a frame does not fill. Many body objects may point at it at once,
// so it is never written.
const BodyRecord kEmptySlot = untrackedBody();

}  // namespace

// Counts the call as well as refusing it, so that use of an unsupported method leaves a trace.
HRESULT notImplemented() {
    simulator().notImplementedCalls.fetch_add(1, std::memory_order_relaxed);
    return E_NOTIMPL;
}

// Answers to IUnknown and to the object's own interface. Past the null check, each failure sets
// the output to null, and success gives the caller a reference it must release.
template <class Interface>
HRESULT Counted<Interface>::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (!(riid == IID_IUnknown) && !(riid == interfaceIdOf<Interface>)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    if (AddRef() == 0) {  // a dead object hands out no new reference
        *object = nullptr;
        return E_ILLEGAL_METHOD_CALL;
    }
    // One object, one interface: its IUnknown is the same pointer.
    *object = static_cast<Interface*>(this);
    return S_OK;
}

// A compare-and-swap loop, not a plain increment, so that a count of zero is never raised again:
// the object may already be back in its pool. A failed exchange reloads `count`, and the zero test
// then runs on the fresh value. Such a call is counted in releaseErrors and returns 0.
template <class Interface>
ULONG Counted<Interface>::AddRef() {
    ULONG count = refs_.load(std::memory_order_relaxed);
    do {
        if (count == 0) {
            simulator().releaseErrors.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
    } while (!refs_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
    return count + 1;
}

// Refuses to go below zero, so that one release too many is counted in releaseErrors instead of
// wrapping the counter.
template <class Interface>
ULONG Counted<Interface>::Release() {
    ULONG count = refs_.load(std::memory_order_relaxed);
    do {
        if (count == 0) {
            simulator().releaseErrors.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
    } while (!refs_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    // `count` is the value before this call, so 1 means the last reference has just gone, and only
    // one thread can see that. lastReleased may give the object back for reuse, so after it only
    // the local variable is used.
    if (count == 1) {
        simulator().liveObjects.fetch_sub(1, std::memory_order_relaxed);
        lastReleased();
    }
    return count - 1;
}

// The member templates are defined in this source file, so they are instantiated here for each
// interface in use.
template class Counted<IBody>;
template class Counted<IBodyFrame>;
template class Counted<IBodyFrameReader>;
template class Counted<IBodyFrameSource>;
template class Counted<IKinectSensor>;

// ----- body

HRESULT BodyObject::get_IsTracked(BOOLEAN* tracked) {
    // The getters share an order of checks: a null output first, then a released object, then a
    // failure set in the record. On each of these the caller's variable is left untouched.
    if (!tracked) return E_POINTER;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    if (record->failures & kFailIsTracked) return E_FAIL;
    *tracked = record->tracked ? 1 : 0;
    return S_OK;
}

HRESULT BodyObject::get_TrackingId(UINT64* trackingId) {
    if (!trackingId) return E_POINTER;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    if (record->failures & kFailTrackingId) return E_FAIL;
    *trackingId = record->trackingId;
    return S_OK;
}

// The capacity must be exactly JointType_Count, not merely large enough. The copy always covers
// the whole array of the record.
HRESULT BodyObject::GetJoints(UINT capacity, Joint* joints) {
    if (!joints) return E_POINTER;
    if (capacity != JointType_Count) return kInvalidArg;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    if (record->failures & kFailJoints) return E_FAIL;
    std::memcpy(joints, record->joints, sizeof record->joints);
    return S_OK;
}

HRESULT BodyObject::GetJointOrientations(UINT capacity, JointOrientation* jointOrientations) {
    if (!jointOrientations) return E_POINTER;
    if (capacity != JointType_Count) return kInvalidArg;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    if (record->failures & kFailOrientations) return E_FAIL;
    std::memcpy(jointOrientations, record->orientations, sizeof record->orientations);
    return S_OK;
}

HRESULT BodyObject::get_HandLeftState(HandState* handState) {
    if (!handState) return E_POINTER;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    if (record->failures & kFailHandLeft) return E_FAIL;
    *handState = record->handLeft;
    return S_OK;
}

HRESULT BodyObject::get_HandRightState(HandState* handState) {
    if (!handState) return E_POINTER;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    if (record->failures & kFailHandRight) return E_FAIL;
    *handState = record->handRight;
    return S_OK;
}

// A body does not return to its pool by itself; it reports to its frame, which must outlast it
// because `frame` points there.
void BodyObject::lastReleased() { frame->partReleased(); }

// ----- frame

HRESULT FrameObject::GetAndRefreshBodyData(UINT capacity, IBody** out) {
    if (!out) return E_POINTER;
    if (capacity != BODY_COUNT) return kInvalidArg;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    if (record->failures & kFailBodyData) return E_FAIL;
    // `pending` starts at 1 in acquire and rises by BODY_COUNT here, before a body is handed out.
    // The releases of the bodies alone therefore cannot bring it to zero and recycle the frame
    // under its holder.
    const Recording& recording = *run->recording;
    Simulator& sim = simulator();
    // Every slot gets a fresh body object, as the handles are expected to come in null.
    pending.fetch_add(static_cast<int>(BODY_COUNT), std::memory_order_relaxed);
    std::lock_guard lock(sim.mutex);
    for (UINT i = 0; i < BODY_COUNT; ++i) {
        BodyObject* body = sim.handOut(sim.bodies);
        body->frame = this;
        // With firstBody 12 and bodyCount 2, slots 0 and 1 show bodies[12] and bodies[13], and the
        // remaining slots show the empty record.
        body->record =
            i < record->bodyCount ? &recording.bodies[record->firstBody + i] : &kEmptySlot;
        // Remembered so that frameDone can return the bodies to their pool.
        bodies.push_back(body);
        out[i] = body;
    }
    return S_OK;
}

HRESULT FrameObject::get_FloorClipPlane(Vector4* floorClipPlane) {
    if (!floorClipPlane) return E_POINTER;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    if (record->failures & kFailFloorClipPlane) return E_FAIL;
    *floorClipPlane = record->floorClipPlane;
    return S_OK;
}

// Exactly one caller sees the count go from 1 to 0, so frameDone runs once per served frame, on
// whichever thread released last.
void FrameObject::partReleased() {
    if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) simulator().frameDone(this);
}

void Simulator::frameDone(FrameObject* frame) {
    std::shared_ptr<Run> run;  // dropped after the lock is given back
    std::lock_guard lock(mutex);
    // Moved out so that a frame resting in the pool does not keep a recording alive.
    run = std::move(frame->run);
    for (BodyObject* body : frame->bodies) bodies.put(body);
    frame->bodies.clear();
    frames.put(frame);
    // In stepped pacing this is what lets the next acquire succeed.
    --run->inFlight;
    std::size_t count = run->recording->frames.size();
    // Positions count from 0 and run on over passes: with 3 frames, the one at position 2 drains
    // the run when it is done. A looping run is therefore drained after its first pass, though it
    // goes on serving. The flag makes sure waiters are woken for this once.
    if (!run->drained && frame->position + 1 >= count) {
        run->drained = true;
        changed.notify_all();
    }
}

// ----- reader

HRESULT Simulator::acquire(const std::shared_ptr<Run>& run, IBodyFrame** bodyFrame) {
    const Recording& recording = *run->recording;
    const std::uint64_t count = recording.frames.size();
    std::lock_guard lock(mutex);
    // Also keeps the modulo by `count` below from dividing by zero.
    if (count == 0) return E_PENDING;
    std::uint64_t position;
    if (run->pacing == QUORVEL_SIM_STEPPED) {
        // Stepped pacing serves one frame at a time and skips none: the next is withheld until the
        // last one and its bodies have been released.
        if (run->inFlight > 0) return E_PENDING;
        position = run->next;
        if (!run->loop && position >= count) return E_PENDING;
    } else {
        auto now = std::chrono::steady_clock::now();
        // The clock starts at the first acquire, not when the reader is opened, so a slow start of
        // the host loses no frames.
        if (!run->started) {
            run->started = true;
            run->start = now;
        }
        if (!run->loop && run->next >= count) return E_PENDING;
        double elapsed = std::chrono::duration<double, std::milli>(now - run->start).count();
        const std::vector<double>& at = recording.availableAt;
        // The newest frame available by now: the last one of the current pass whose time has
        // come, else the last frame of the pass before.
        std::uint64_t pass = 0;
        if (run->loop && std::isfinite(recording.loopPeriodMs)) {
            pass = static_cast<std::uint64_t>(std::floor(elapsed / recording.loopPeriodMs));
        }
        double inPass = elapsed - static_cast<double>(pass) * recording.loopPeriodMs;
        // upper_bound gives the number of frames whose time is not later than inPass, which
        // requires availableAt to be in ascending order.
        std::uint64_t index =
            static_cast<std::uint64_t>(std::upper_bound(at.begin(), at.end(), inPass) - at.begin());
        std::uint64_t reached;  // frames available so far, over all passes
        // With frames at 0, 33.333 and 66.666 ms and a period of 100 ms, 240 ms after the start
        // gives pass 2, 40 ms into it and index 2. So 2 * 3 + 2 = 8 frames have been reached;
        // position 7 is served, which is frame 7 % 3 = 1 of the recording.
        reached = pass * count + index;
        // Either no frame is due yet, or the newest one has been served already.
        if (reached == 0 || reached <= run->next) return E_PENDING;
        position = reached - 1;
    }
    // Moves past the served frame. In real-time pacing this may jump over frames that came due in
    // between; they are not served later.
    run->next = position + 1;
    ++run->served;
    ++run->inFlight;
    FrameObject* frame = handOut(frames);
    frame->run = run;
    frame->record = &recording.frames[position % count];
    frame->position = position;
    frame->pending.store(1, std::memory_order_relaxed);
    *bodyFrame = frame;
    return S_OK;
}

HRESULT ReaderObject::AcquireLatestFrame(IBodyFrame** bodyFrame) {
    if (!bodyFrame) return E_POINTER;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    return simulator().acquire(run, bodyFrame);
}

// Frames still held keep their own share of the run, so they stay usable after the reader is gone.
// `dropped` is declared before the lock and so destroyed after it: if this was the last share, the
// recording is freed without holding up other threads.
void ReaderObject::lastReleased() {
    Simulator& sim = simulator();
    std::shared_ptr<Run> dropped;
    std::lock_guard lock(sim.mutex);
    dropped = std::move(run);
    sim.readers.put(this);
}

// ----- source

namespace {

// QUORVEL_SIM_PACING, or -1 when unset or not understood.
int pacingFromEnvironment() {
    const char* value = std::getenv("QUORVEL_SIM_PACING");
    if (!value || !*value) return -1;
    if (std::strcmp(value, "stepped") == 0) return QUORVEL_SIM_STEPPED;
    if (std::strcmp(value, "realtime") == 0) return QUORVEL_SIM_REALTIME;
    std::fprintf(stderr,
                 "quorvel_sim: QUORVEL_SIM_PACING must be \"stepped\" or \"realtime\", found "
                 "\"%s\"; ignored\n",
                 value);
    return -1;
}

}  // namespace

// Later changes to the simulator's settings do not reach a run that has started; they apply from
// the next OpenReader.
std::shared_ptr<Run> Simulator::startRun() {
    int envPacing = pacingFromEnvironment();
    bool needDefault;
    {
        std::lock_guard lock(mutex);
        needDefault = !apiRecording && !envRecording;
    }
    // Generating the default session takes a moment: outside the lock, once per process.
    std::shared_ptr<const Recording> fallback = needDefault ? defaultSession() : nullptr;
    auto run = std::make_shared<Run>();
    std::lock_guard lock(mutex);
    // A recording set through the API wins over the one from the environment, and the default
    // session comes last. The settings may have changed while the lock was free, so the final
    // branch fetches the default session if both recordings have gone since the first look.
    run->recording = apiRecording   ? apiRecording
                     : envRecording ? envRecording
                     : fallback     ? fallback
                                    : defaultSession();
    // The same precedence for pacing, where a negative value means not set. With neither given,
    // the default session plays in real time and other recordings are stepped.
    run->pacing = apiPacing >= 0                   ? apiPacing
                  : envPacing >= 0                 ? envPacing
                  : run->recording->defaultSession ? QUORVEL_SIM_REALTIME
                                                   : QUORVEL_SIM_STEPPED;
    run->loop = loop;
    // An empty recording serves no frame that could drain the run later, so it counts as drained
    // from the start.
    run->drained = run->recording->frames.empty();
    currentRun = run;
    changed.notify_all();
    return run;
}

HRESULT SourceObject::OpenReader(IBodyFrameReader** reader) {
    Simulator& sim = simulator();
    // Taken before the arguments are checked, so a planned failure is used up even by a call that
    // would have failed anyway.
    if (HRESULT code = sim.takeFailure(kOpOpenReader)) return code;
    if (!reader) return E_POINTER;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    // startRun takes the lock itself, so it has to finish before the lock is taken here.
    std::shared_ptr<Run> run = sim.startRun();
    std::lock_guard lock(sim.mutex);
    ReaderObject* object = sim.handOut(sim.readers);
    object->run = std::move(run);
    *reader = object;
    return S_OK;
}

void SourceObject::lastReleased() {
    Simulator& sim = simulator();
    std::lock_guard lock(sim.mutex);
    sim.sources.put(this);
}

// ----- sensor

HRESULT SensorObject::Open() {
    if (HRESULT code = simulator().takeFailure(kOpOpen)) return code;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    return S_OK;
}

// Changes nothing in the simulator: readers that are already open go on serving frames.
HRESULT SensorObject::Close() {
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    return S_OK;
}

// Each successful call hands out a source object with a reference of its own, which the caller
// must release.
HRESULT SensorObject::get_BodyFrameSource(IBodyFrameSource** bodyFrameSource) {
    Simulator& sim = simulator();
    if (HRESULT code = sim.takeFailure(kOpGetSource)) return code;
    if (!bodyFrameSource) return E_POINTER;
    if (!alive()) return E_ILLEGAL_METHOD_CALL;
    std::lock_guard lock(sim.mutex);
    *bodyFrameSource = sim.handOut(sim.sources);
    return S_OK;
}

void SensorObject::lastReleased() {
    Simulator& sim = simulator();
    std::lock_guard lock(sim.mutex);
    sim.sensors.put(this);
}

// A planned failure works once: it is read and cleared under one lock, so two threads cannot both
// receive it. Zero means that none is planned, and the callers then carry on.
HRESULT Simulator::takeFailure(Operation op) {
    std::lock_guard lock(mutex);
    HRESULT code = failNext[op];
    failNext[op] = 0;
    return code;
}

}  // namespace quorvel::sim
